/*
 * Runs LightRAGStore against one PostgreSQL server shared by the whole suite, with a separate
 * workspace for nearly every store so that tests do not see each other's rows. A store must be
 * started with ensure_initialized before engine() can be used. The engine then holds texts,
 * entities and relations, while the store links files to chunk ids and deletes by either. The
 * tests cover shared chunks, concurrent starts, replacement, refused input and an unreachable
 * server.
 */
#include "platform/graph_store/light_rag_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/graph_store/postgres_server.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::graph_store {
namespace {

class LightRAGStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new testing::PostgresServer(); }
  static void TearDownTestSuite() {
    delete server_;
    // Cleared so that no dangling pointer remains after the server is gone.
    server_ = nullptr;
  }
  // Needs the suite's server to be running, since it reads its port.
  static PgSettings settings() {
    PgSettings out;
    out.host = "127.0.0.1";
    out.port = server_->port();
    return out;
  }
  static std::string workspace() {
    // Each call gives a new name, ws0 then ws1 and so on, so a test that wants two stores on one
    // workspace has to keep the name.
    static std::atomic<int> next{0};
    return "ws" + std::to_string(next++);
  }
  static testing::PostgresServer* server_;
};
testing::PostgresServer* LightRAGStoreTest::server_ = nullptr;

TEST_F(LightRAGStoreTest, KeepsTextsLinksFilesAndDeletesByFileAndChunk) {
  LightRAGStore store(settings(), workspace(), nullptr);
  // Asking for the engine before the store is started throws instead of starting it.
  EXPECT_THROW(store.engine(), ValueError);
  store.ensure_initialized();
  store.ensure_initialized();  // a second call changes nothing
  store.engine().insert({"alpha", "beta", "gamma"}, {"c1", "c2", "c3"});
  store.map_file_id_to_chunk_ids("F", {"c1", "c2", "c3"});
  store.engine().insert({"delta"}, {"d1"});
  store.map_file_id_to_chunk_ids("G", {"d1", "c3"});  // c3 is shared by two files
  EXPECT_EQ(store.engine().text_of("c2"), "beta");
  EXPECT_EQ(store.chunk_ids_of_file("F"), (std::vector<std::string>{"c1", "c2", "c3"}));

  // F lists three chunks, but c3 is also linked to G, so only c1 and c2 are removed and counted.
  EXPECT_EQ(store.delete_by_document_id("F"), 2u);  // c3 stays for G
  EXPECT_TRUE(store.chunk_ids_of_file("F").empty());
  EXPECT_FALSE(store.engine().text_of("c1").has_value());
  EXPECT_EQ(store.chunk_ids_of_file("G"), (std::vector<std::string>{"c3", "d1"}));

  EXPECT_TRUE(store.delete_chunk("d1"));
  EXPECT_FALSE(store.delete_chunk("d1"));
  // Deleting a chunk also takes it off the lists of its files.
  EXPECT_EQ(store.chunk_ids_of_file("G"), (std::vector<std::string>{"c3"}));
  EXPECT_EQ(store.delete_by_document_id("nothing"), 0u);
}

// Threads that start the same store at once share one engine; a failed start leaves nothing
// behind, so a later call tries again.
TEST_F(LightRAGStoreTest, StartingFromSeveralThreadsAtOnceBuildsOneEngine) {
  for (const bool reachable : {true, false}) {
    PgSettings where = settings();
    if (!reachable) {
      where.port = 1;  // nothing listens there
      where.connect_timeout_seconds = 2;
    }
    LightRAGStore store(where, workspace(), nullptr);
    constexpr int kThreads = 8;
    // Holds the threads back until all of them exist, so that their first calls really compete.
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    // Sized in advance so that each thread writes only its own slot and needs no lock.
    std::vector<const LightRAGEngine*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        // An exception that leaves a thread's function ends the whole process, so the failure is
        // counted here instead.
        try {
          store.ensure_initialized();
          seen[static_cast<size_t>(i)] = &store.engine();
        } catch (const ValueError&) {
          ++failures;
        }
      });
    go = true;
    // The slots may be read only after the join, which makes the threads' writes visible here.
    for (auto& thread : threads) thread.join();
    if (reachable) {
      EXPECT_EQ(failures.load(), 0);
      // Equal addresses show that the threads all got the same engine.
      for (const auto* engine : seen) EXPECT_EQ(engine, &store.engine());
      store.engine().insert({"alpha"}, {"c1"});
      EXPECT_EQ(store.engine().chunk_count(), 1u);
    } else {
      EXPECT_EQ(failures.load(), kThreads);
      EXPECT_FALSE(store.initialized());
      // A later call makes a new attempt and fails again, and does not treat the store as started.
      EXPECT_THROW(store.ensure_initialized(), ValueError);
      EXPECT_THROW(store.engine(), ValueError);
    }
  }
}

TEST_F(LightRAGStoreTest, WorkspacesDoNotSeeEachOther) {
  LightRAGStore a(settings(), workspace(), nullptr), b(settings(), workspace(), nullptr);
  a.ensure_initialized();
  b.ensure_initialized();
  a.engine().insert({"one"}, {"x"});
  a.map_file_id_to_chunk_ids("F", {"x"});
  EXPECT_EQ(b.engine().chunk_count(), 0u);
  // The file F exists only in the other workspace, so nothing is deleted and its chunk x stays.
  EXPECT_EQ(b.delete_by_document_id("F"), 0u);
  EXPECT_EQ(a.engine().text_of("x"), "one");
}

TEST_F(LightRAGStoreTest, ReinsertingAnIdReplacesTextAndEntities) {
  int calls = 0;
  // Plays the model: a prompt with Alice gets one triplet wrapped in prose, and others get text
  // without an array, which must count as no triplets and not as an error.
  LightRAGStore store(settings(), workspace(), [&](const std::string& prompt) {
    ++calls;
    EXPECT_NE(prompt.find("Text:\n"), std::string::npos);
    if (prompt.find("Alice") != std::string::npos)
      return std::string(R"(Sure: [{"subject": {"name": "Alice", "type": "Person"}, "relation": "KNOWS",)"
                         R"( "object": {"name": "Bob", "type": "Person"}}])");
    return std::string("no triplets here");
  });
  store.ensure_initialized();
  store.engine().insert({"Alice knows Bob"}, {"c1"});
  auto entities = store.engine().entities_of("c1");
  // One triplet yields two entities, its subject and its object.
  ASSERT_EQ(entities.size(), 2u);
  EXPECT_EQ(entities[0].name, "Alice");
  EXPECT_EQ(entities[0].label, "Person");
  ASSERT_EQ(store.engine().relations_of("c1").size(), 1u);
  EXPECT_EQ(store.engine().relations_of("c1")[0].relation, "KNOWS");

  store.engine().insert({"Nothing to see"}, {"c1"});
  EXPECT_EQ(store.engine().text_of("c1"), "Nothing to see");
  // The second text has no triplets, so the entities of the first must be removed and not kept
  // beside the new text.
  EXPECT_TRUE(store.engine().entities_of("c1").empty());
  // The model is asked once for each insert, and reading entities or relations does not ask it
  // again.
  EXPECT_EQ(calls, 2);
}

TEST_F(LightRAGStoreTest, BadInsertsWriteNothing) {
  LightRAGStore store(settings(), workspace(), [](const std::string& prompt) -> std::string {
    if (prompt.find("boom") != std::string::npos) throw ValueError("model down");
    return "[]";
  });
  store.ensure_initialized();
  struct Case {
    std::vector<std::string> texts, ids;
  };
  // The cases are more texts than ids, an id used twice, an empty id, and a model that fails on
  // the second text after answering the first.
  for (const Case& c : {Case{{"a", "b"}, {"x"}}, Case{{"a", "b"}, {"x", "x"}}, Case{{"a"}, {""}},
                        Case{{"fine", "boom"}, {"x", "y"}}})
    EXPECT_THROW(store.engine().insert(c.texts, c.ids), ValueError);
  // Even "fine", whose model call succeeded, must not be stored.
  EXPECT_EQ(store.engine().chunk_count(), 0u);
}

TEST_F(LightRAGStoreTest, RefusesEmptyWorkspaceAndReportsUnreachableServerWithoutPassword) {
  EXPECT_THROW(LightRAGStore(settings(), "", nullptr), ValueError);
  PgSettings wrong = settings();
  wrong.port = 1;  // nothing listens there
  wrong.password = "s3cret-pw";
  LightRAGStore store(wrong, "w", nullptr);
  try {
    store.ensure_initialized();
    FAIL() << "connected to nothing";
  } catch (const ValueError& error) {
    const std::string text = error.what();
    // The error has to name the host and port that were tried but must leave out the password.
    EXPECT_NE(text.find("127.0.0.1:1"), std::string::npos);
    EXPECT_EQ(text.find("s3cret-pw"), std::string::npos);
  }
  EXPECT_FALSE(store.initialized());
}

TEST_F(LightRAGStoreTest, ValuesTravelAsParameters) {
  LightRAGStore store(settings(), workspace(), nullptr);
  store.ensure_initialized();
  // The quote would end an SQL literal if the value were pasted into the statement. It serves as
  // text, chunk id and file id, so each of these has to travel as a parameter.
  const std::string tricky = "it's'); DROP TABLE lightrag_chunks; -- \xC3\xA9";
  store.engine().insert({tricky}, {tricky});
  store.map_file_id_to_chunk_ids(tricky, {tricky});
  EXPECT_EQ(store.engine().text_of(tricky), tricky);
  EXPECT_EQ(store.delete_by_document_id(tricky), 1u);
}

}  // namespace
}  // namespace sorvane::platform::graph_store
