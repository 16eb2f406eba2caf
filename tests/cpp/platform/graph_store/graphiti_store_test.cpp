/*
 * GraphitiStore is tested over two backends: PostgreSQL on a test server, and Neo4j played by a
 * local HTTP server that records each request and sends canned replies. The store takes episodes,
 * each with an id, a text and metadata naming its document, and keeps them under a group name. The
 * tests check that groups stay apart, that a bad batch is refused as a whole, and what is sent to
 * Neo4j.
 */
#include "platform/graph_store/graphiti_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "platform/graph_store/postgres_server.hpp"
#include "platform/http/loopback_server.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::graph_store {
namespace {

Episode episode(const std::string& id, const std::string& document) {
  return {id, "text of " + id, Json{{"document_id", document}}};
}

TEST(GraphitiPostgresStore, GroupsAreNamespacesAndDeletesHitOnlyTheirGroup) {
  // Declared before the stores, so it is destroyed after them and outlives their connections.
  testing::PostgresServer server;
  PgSettings settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  // Both stores use the same server and settings, so the group name is all that separates their
  // data.
  GraphitiStore a(std::make_unique<GraphitiPostgresBackend>(settings), "group-a", nullptr);
  GraphitiStore b(std::make_unique<GraphitiPostgresBackend>(settings), "group-b", nullptr);
  a.insert({episode("c1", "D"), episode("c2", "D"), episode("c3", "E")});
  b.insert({episode("c1", "D")});
  EXPECT_EQ(a.episode_ids("D"), (std::vector<std::string>{"c1", "c2"}));

  a.insert({Episode{"c2", "new text", Json{{"document_id", "E"}}}});  // same id: replaced
  EXPECT_EQ(a.episode_ids("E"), (std::vector<std::string>{"c2", "c3"}));

  // Only c1 is left under D, because the insert above moved c2 to E.
  EXPECT_EQ(a.delete_by_document_id("D"), 1u);
  EXPECT_EQ(a.delete_by_chunk_id("c3"), 1u);
  EXPECT_EQ(a.delete_by_chunk_id("c3"), 0u);
  EXPECT_EQ(a.episode_ids(), (std::vector<std::string>{"c2"}));
  // The c1 of this group survives although group-a deleted its own c1.
  EXPECT_EQ(b.episode_ids(), (std::vector<std::string>{"c1"}));

  // An id may appear only once within a call, while an id stored by an earlier call is replaced.
  EXPECT_THROW(a.insert({episode("x", "D"), episode("x", "D")}), ValueError);
  EXPECT_THROW(a.insert({episode("", "D")}), ValueError);
  EXPECT_EQ(a.episode_ids(), (std::vector<std::string>{"c2"}));
}

TEST(GraphitiPostgresStore, TextHoldingALoneSurrogateIsNamedAndNothingIsWritten) {
  testing::PostgresServer server;
  PgSettings settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  const std::string lone = "\xED\xA0\x80";  // U+D800 as host text keeps it
  GraphitiStore store(std::make_unique<GraphitiPostgresBackend>(settings), "g", nullptr);
  store.insert({episode("kept", "D")});
  // Constructing a store with such a group name succeeds, and the error comes with the first
  // insert.
  GraphitiStore odd_group(std::make_unique<GraphitiPostgresBackend>(settings), "g" + lone, nullptr);
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"chunk id", [&] { store.insert({episode("ok", "D"), episode("c" + lone, "D")}); }, "The chunk id 'c\\ud800'"},
      {"text", [&] { store.insert({episode("ok", "D"), Episode{"c2", "a" + lone, Json::object()}}); },
       "The text of chunk 'c2'"},
      {"document id", [&] { store.insert({episode("ok", "D" + lone)}); }, "The document id 'D\\ud800'"},
      {"index name", [&] { odd_group.insert({episode("ok", "D")}); }, "The index name 'g\\ud800'"},
      {"delete by document", [&] { store.delete_by_document_id("D" + lone); }, "The document id 'D\\ud800'"},
      {"delete by chunk", [&] { store.delete_by_chunk_id("c" + lone); }, "The chunk id 'c\\ud800'"},
      {"ids of a document", [&] { store.episode_ids("D" + lone); }, "The document id 'D\\ud800'"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": a lone surrogate was taken";
    } catch (const ValueError& error) {
      const std::string message = error.what();
      // rfind with position 0 matches only at the start, so the message has to begin with the
      // named value.
      EXPECT_EQ(message.rfind(c.named, 0), 0u) << c.what << ": " << message;
      EXPECT_NE(message.find("lone surrogate"), std::string::npos) << c.what << ": " << message;
    }
  }
  // The whole call is refused before anything reaches the database.
  EXPECT_EQ(store.episode_ids(), (std::vector<std::string>{"kept"}));
}

TEST(GraphitiNeo4jStore, SpeaksTheHttpCypherProtocol) {
  testing::LoopbackServer neo4j;
  // The handler runs on the server's side while the test thread waits for the reply.
  std::mutex mutex;
  std::vector<Json> statements;
  std::string authorization;
  neo4j.server.Post("/db/graphs/tx/commit", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(mutex);
    authorization = request.get_header_value("Authorization");
    const Json body = Json::parse(request.body);
    statements.push_back(body["statements"][0]);
    const std::string text = body["statements"][0]["statement"];
    // A failed statement is reported in the errors array of an ordinary reply, not by the HTTP
    // status, so the backend has to look into the body.
    if (text.find("FAIL") != std::string::npos || body["statements"][0]["parameters"].value("id", "") == "bad") {
      response.set_content(R"({"results": [], "errors": [{"code": "Neo.ClientError.Statement.SyntaxError", "message": "bad"}]})",
                           "application/json");
      return;
    }
    // The raw string needs its own delimiter because count(e) is followed by a quote, which would
    // end a plain one early.
    response.set_content(R"j({"results": [{"columns": ["count(e)"], "data": [{"row": [2]}]}], "errors": []})j",
                         "application/json");
  });
  neo4j.start();
  graph_index::Neo4jSettings settings;
  // With the trailing slash left in, a simple join would give a double slash and miss the
  // handler's path.
  settings.url = neo4j.base + "/";
  settings.database = "graphs";
  settings.username = "neo4j";
  settings.password = "pw";
  GraphitiStore store(std::make_unique<GraphitiNeo4jBackend>(settings), "G", [](const std::string&) {
    return std::string(R"([{"subject": "A", "relation": "R", "object": {"name": "B", "type": "T"}}])");
  });
  store.insert({episode("c1", "D")});
  ASSERT_EQ(statements.size(), 1u);
  // Basic authentication sends the base64 form of the username, a colon and the password.
  EXPECT_EQ(authorization, "Basic bmVvNGo6cHc=");
  const Json& inserted = statements[0]["parameters"];
  EXPECT_EQ(inserted["group"], "G");
  EXPECT_EQ(inserted["rows"][0]["id"], "c1");
  EXPECT_EQ(inserted["rows"][0]["document_id"], "D");
  EXPECT_EQ(inserted["rows"][0]["edges"][0]["o"], "B");
  // The keys o and ol carry the object's name and type from the model's answer.
  EXPECT_EQ(inserted["rows"][0]["edges"][0]["ol"], "T");

  // The 2 is the canned count of the fake server, so this checks that the reply is read, not that
  // anything was deleted.
  EXPECT_EQ(store.delete_by_document_id("D"), 2u);
  EXPECT_EQ(statements[1]["parameters"]["document_id"], "D");
  EXPECT_EQ(statements[1]["parameters"]["group"], "G");
  EXPECT_EQ(store.delete_by_chunk_id("c9"), 2u);
  // Index 0 is the insert and 1 the document delete. Another statement sits at 2, so a change in
  // how many statements a delete sends shifts these indexes.
  EXPECT_EQ(statements[3]["parameters"]["id"], "c9");
  EXPECT_THROW(store.delete_by_chunk_id("bad"), ValueError);
}

}  // namespace
}  // namespace sorvane::platform::graph_store
