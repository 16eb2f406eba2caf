/*
 * Exercises two vector stores through the same interface of creating, filtering, paging, patching
 * and deleting records. The Chroma tests run on a local store and check what it holds afterwards.
 * The Elasticsearch tests talk to a loopback HTTP server with canned replies, so they check the
 * requests sent and the reading of the answers, not any real searching. Vectors come from a simple
 * embedder, so no model is needed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "platform/datastore/chroma_data_store.hpp"
#include "platform/datastore/elastic_data_store.hpp"
#include "platform/http/loopback_server.hpp"

namespace sorvane::platform::datastore {
namespace {

// Derives the vector from the text length alone: "text a" has six characters and gives {6, 1}.
class FixedEmbedder : public inference::EmInvoker {
 public:
  std::vector<inference::Embedding> embed_texts(const std::vector<std::string>& texts) const override {
    std::vector<inference::Embedding> out;
    for (const auto& text : texts) out.push_back({static_cast<double>(text.size()), 1.0});
    return out;
  }
};

// Repeats the id in the metadata as chunk_id, because the filters in these tests match on metadata
// fields.
ChunkRecord record(std::string id, std::string file, int order) {
  return ChunkRecord{id, "text " + id, Json{{"chunk_id", id}, {"file_id", file}, {"order", order}}};
}

TEST(ChromaDataStore, StoresFindsPatchesAndDeletes) {
  ChromaDataStore store({"c1", ""}, std::make_shared<FixedEmbedder>());
  EXPECT_THROW(
      {
        try {
          // Counting before the first create fails because the collection does not exist yet. The
          // inner catch checks the message and rethrows, so that EXPECT_THROW still sees the
          // exception.
          store.count(std::nullopt);
        } catch (const ValueError& error) {
          EXPECT_STREQ(error.what(), "Collection c1 does not exist.");
          throw;
        }
      },
      ValueError);
  store.create({record("b", "f", 2), record("a", "f", 1), record("c", "g", 0)});
  store.create({record("a", "f", 1)});  // overwrite keeps one record
  const auto file_f = Filter::eq("metadata.file_id", "f");
  EXPECT_EQ(store.count(file_f), 2);
  // Limit 1 and offset 1 on the order a (1), b (2) skip "a" and return "b", although "b" was
  // stored first.
  const auto page = store.retrieve(file_f, QueryOptions{1, 1, "metadata.order"});
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].id, "b");
  // The patch is merged: "k" is added and the other fields of "a" stay as they were.
  store.update_metadata(Json{{"k", 1}}, Filter::and_(Filter::eq("metadata.chunk_id", "a"), file_f));
  const auto a = store.retrieve(Filter::eq("metadata.chunk_id", "a"), {});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].metadata, (Json{{"chunk_id", "a"}, {"file_id", "f"}, {"order", 1}, {"k", 1}}));
  // Removes "a" and "b"; "c" belongs to file "g" and is the one record left.
  EXPECT_EQ(store.remove(file_f, false).deleted, 2);
  EXPECT_EQ(store.count(std::nullopt), 1);
}

TEST(ChromaDataStore, PagesInOrderAndRefusedWritesChangeNothing) {
  ChromaDataStore store({"c2", ""}, std::make_shared<FixedEmbedder>());
  store.create({record("b", "f", 2), record("a", "f", 1), record("c", "f", 3)});
  store.create({ChunkRecord{"z", "no order", Json{{"file_id", "f"}}}});
  // Runs a query with the given options and returns just the ids, in the order the store gave
  // them.
  const auto ids = [&](const QueryOptions& options) {
    std::vector<std::string> out;
    for (const auto& found : store.retrieve(Filter::eq("metadata.file_id", "f"), options)) out.push_back(found.id);
    return out;
  };
  // Records without the field come last; offset and limit cut the ordered list.
  EXPECT_EQ(ids({std::nullopt, std::nullopt, "metadata.order"}), (std::vector<std::string>{"a", "b", "c", "z"}));
  // From a, b, c, z, offset 1 and limit 2 give b and c. Below, a limit past the end is cut short,
  // and an offset equal to the size gives an empty page, not an error.
  EXPECT_EQ(ids({2, 1, "metadata.order"}), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ids({10, 3, "metadata.order"}), (std::vector<std::string>{"z"}));
  EXPECT_TRUE(ids({1, 4, "metadata.order"}).empty());
  EXPECT_EQ(ids({}), (std::vector<std::string>{"b", "a", "c", "z"}));  // stored order

  // A patch that cannot be stored is refused for every record, none of them half written.
  EXPECT_THROW(store.update_metadata(Json{{"k", std::nan("")}}, std::nullopt), ValueError);
  // The bytes ed a0 80 encode a lone surrogate, which is not valid UTF-8. The sound record "d"
  // comes first in the batch, so a count still at 4 shows that it was not written before "e" was
  // refused.
  EXPECT_THROW(store.create({record("d", "f", 4), ChunkRecord{"e", "t", Json{{"k\xed\xa0\x80", 1}}}}), ValueError);
  EXPECT_EQ(store.count(std::nullopt), 4);
  for (const auto& found : store.retrieve(std::nullopt, {})) EXPECT_FALSE(found.metadata.contains("k"));
}

// A small stand-in for the search engine's REST API, enough to check the requests we send.
struct FakeElastic {
  testing::LoopbackServer server;
  // Guards paths and bodies, which the server's threads append to and the test thread reads. The
  // two lists grow together, so one index names the same request in both.
  std::mutex mutex;
  std::vector<std::string> paths;
  std::vector<Json> bodies;
  bool index_exists = false;

  FakeElastic() {
    // Notes the method, the path and the name of the first query parameter without its value, as
    // in "POST /_bulk?refresh". Each handler keeps its own copy of this function, as the local is
    // gone once the constructor returns.
    auto log = [this](const httplib::Request& request) {
      std::lock_guard lock(mutex);
      paths.push_back(request.method + " " + request.path +
                      (request.params.empty() ? "" : "?" + request.params.begin()->first));
      // Parsing without exceptions matters for the bulk request, whose body is a series of JSON
      // lines and not one document. It yields a discarded value and still takes up its place in
      // the list.
      bodies.push_back(Json::parse(request.body, nullptr, false));
    };
    server.server.Put("/idx", [this, log](const httplib::Request& request, httplib::Response& response) {
      log(request);
      index_exists = true;
      response.set_content(R"({"acknowledged":true})", "application/json");
    });
    server.server.Post("/_bulk", [log](const httplib::Request& request, httplib::Response& response) {
      log(request);
      response.set_content(R"({"errors":false,"items":[]})", "application/json");
    });
    server.server.Post("/idx/_delete_by_query", [this, log](const httplib::Request& request, httplib::Response& response) {
      log(request);
      // Until the index has been created by a PUT, a delete gets the engine's own kind of 404
      // answer.
      if (!index_exists) {
        response.status = 404;
        response.set_content(R"({"error":{"type":"index_not_found_exception","reason":"no such index [idx]"}})",
                             "application/json");
        return;
      }
      response.set_content(R"({"deleted":3,"version_conflicts":1})", "application/json");
    });
    server.server.Post("/idx/_count", [log](const httplib::Request& request, httplib::Response& response) {
      log(request);
      response.set_content(R"({"count":45})", "application/json");
    });
    server.server.Post("/idx/_search", [log](const httplib::Request& request, httplib::Response& response) {
      log(request);
      response.set_content(
          R"({"hits":{"hits":[{"_id":"a","_source":{"text":"t","metadata":{"chunk_id":"a"}}}]}})", "application/json");
    });
    // Started last, once all handlers are registered.
    server.start();
  }
};

TEST(ElasticDataStore, SpeaksTheRestApiWithJsonBodies) {
  FakeElastic fake;
  ElasticSettings settings;
  settings.url = fake.server.base;
  settings.index_name = "idx";
  ElasticDataStore store(settings, std::make_shared<FixedEmbedder>());
  try {
    store.remove(Filter::eq("metadata.file_id", "f"), true);
    FAIL() << "a missing index must raise";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::NotFound);
    EXPECT_EQ(error.engine(), "elasticsearch");
  }
  // The file name holds quotes and braces that would break the body if it were pasted together as
  // text instead of serialised as JSON.
  store.create({record("a", "f\"}, {\"x", 1), record("b", "f", 2)});
  const auto answer = store.remove(Filter::eq("metadata.file_id", "f"), true);
  EXPECT_EQ(answer.deleted, 3);
  EXPECT_EQ(answer.version_conflicts, 1);
  EXPECT_EQ(store.count(Filter::and_(Filter::eq("metadata.chunk_id", "a"), Filter::eq("metadata.file_id", "f"))), 45);
  const auto found = store.retrieve(Filter::eq("metadata.file_id", "f"), QueryOptions{20, 40, "metadata.order"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].metadata["chunk_id"], "a");

  std::lock_guard lock(fake.mutex);
  // The requests in order are 0 the refused delete, 1 the index creation, 2 the bulk write, 3 the
  // second delete, 4 the count and 5 the search. The indexes below rely on this order.
  ASSERT_GE(fake.paths.size(), 6u);
  EXPECT_EQ(fake.paths[1], "PUT /idx");
  EXPECT_EQ(fake.paths[2], "POST /_bulk?refresh");
  // A value holding quotes stays one value of a term query.
  const Json& count = fake.bodies[4];
  // Both conditions of and_ land in one filter list in the order given, so chunk_id is first.
  EXPECT_EQ(count["query"]["bool"]["filter"][0]["term"]["metadata.chunk_id"], "a");
  const Json& search = fake.bodies[5];
  // The limit becomes size and the offset becomes from.
  EXPECT_EQ(search["size"], 20);
  EXPECT_EQ(search["from"], 40);
  EXPECT_EQ(search["sort"][0]["metadata.order"]["order"], "asc");
}

TEST(ElasticDataStore, UnreachableServiceIsAConnectionError) {
  int port = 0;
  {
    // Borrows a free port and gives it up when the block ends, so that nothing should be listening
    // when the store connects. The port is what follows the last colon of the base address.
    testing::LoopbackServer closed;
    closed.start();
    port = std::stoi(closed.base.substr(closed.base.rfind(':') + 1));
  }
  ElasticSettings settings;
  settings.engine = "opensearch";
  settings.url = "http://127.0.0.1:" + std::to_string(port);
  settings.index_name = "idx";
  // No embedder is needed, since counting embeds nothing.
  ElasticDataStore store(settings, nullptr);
  try {
    store.count(std::nullopt);
    FAIL();
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::Connection);
    // The error carries the engine name from the settings, not a fixed one.
    EXPECT_EQ(error.engine(), "opensearch");
  }
}

}  // namespace
}  // namespace sorvane::platform::datastore

namespace sorvane::platform::datastore {
namespace {

// Each reply is valid JSON with the wrong shape at some level: the top, the outer hits, the inner
// list, an entry, its id, its source or its metadata.
TEST(ElasticDataStore, OddSearchRepliesAreValueErrors) {
  for (const char* reply : {R"([])", R"({"hits": 1})", R"({"hits": {"hits": 5}})", R"({"hits": {"hits": [5]}})",
                            R"({"hits": {"hits": [{"_id": 1}]}})", R"({"hits": {"hits": [{"_id": "a", "_source": []}]}})",
                            R"({"hits": {"hits": [{"_id": "a", "_source": {"metadata": "x"}}]}})"})
    EXPECT_THROW(ElasticDataStore::read_search_hits(Json::parse(reply), "elasticsearch"), ValueError) << reply;
  // A missing inner list means no results, unlike one of the wrong type.
  EXPECT_TRUE(ElasticDataStore::read_search_hits(Json::parse(R"({"hits": {}})"), "elasticsearch").empty());
}

}  // namespace
}  // namespace sorvane::platform::datastore
