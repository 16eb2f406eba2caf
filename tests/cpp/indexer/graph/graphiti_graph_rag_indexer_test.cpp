/*
 * Runs GraphitiGraphRAGIndexer against a store that only records what it is asked to do, so the
 * tests can compare the returned JSON with the exact calls sent. Elements go in, become chunks
 * that carry a document id, and reach the store as one insert per file. Store failures and bad
 * elements come back as failure records with the error text and a total of 0 where a total is
 * reported. Some argument faults, such as naming no deletion target, are raised instead.
 */
#include "sorvane/indexer/graph/graphiti_graph_rag_indexer.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "sorvane/indexer/graph/graph_rag_indexer.hpp"

namespace sorvane::indexer::graph {
namespace {

class RecordingStore : public GraphitiGraphStore {
 public:
  void insert(const std::vector<GraphChunk>& chunks, const Json& options) override {
    Json ids = Json::array();
    // A chunk is flattened to a three-item array, so later checks find its id at index 0 and its
    // metadata at index 2.
    for (const auto& chunk : chunks) ids.push_back(Json{chunk.id, chunk.content, chunk.metadata});
    note("insert", Json{{"chunks", ids}, {"options", options}});
  }
  void delete_by_document_id(const Json& document_id, const Json& options) override {
    note("delete_by_document_id", Json{{"document_id", document_id}, {"options", options}});
  }
  void delete_by_chunk_id(const Json& chunk_id) override { note("delete_by_chunk_id", chunk_id); }

  std::vector<std::pair<std::string, Json>> calls;
  // Positions run over all operations together: {1} fails the second call, whichever method it is.
  std::set<std::size_t> fail_at;  // positions of calls (from 0) that raise

 private:
  void note(const std::string& name, Json arguments) {
    // The call is recorded before it may raise, so a failed attempt still counts in calls and its
    // position is the size minus one.
    calls.emplace_back(name, std::move(arguments));
    if (fail_at.count(calls.size() - 1)) throw std::runtime_error(name + " failed");
  }
};

// A null argument leaves the key out altogether, which is how the tests get an element without a
// file or chunk id. The text uses the dumped id, so c1 gives the words text "c1" with the quotes
// kept.
Json element(const Json& chunk_id, const Json& file_id) {
  Json metadata = {{"source", "f.txt"}, {"source_type", "txt"}, {"loaded_datetime", "d"}};
  if (!file_id.is_null()) metadata["file_id"] = file_id;
  if (!chunk_id.is_null()) metadata["chunk_id"] = chunk_id;
  return Json{{"text", "text " + chunk_id.dump()}, {"structure", "paragraph"}, {"metadata", metadata}};
}

// Only ValueError is caught. Another exception type escapes and fails the test, so a match fixes
// the type as well as the message.
std::string value_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const ValueError& error) {
    return error.what();
  }
  return "no error";
}

TEST(GraphitiGraphRAGIndexer, IndexUsesFileIdElseDocumentIdAndPassesTheRestOn) {
  RecordingStore store;
  GraphitiGraphRAGIndexer indexer(store);
  // The empty file_id counts as absent, so D is used, and it also takes precedence over the X and
  // Y in the elements' own metadata. Both id options are consumed, and only extra travels on to
  // the store.
  EXPECT_EQ(indexer.index(Json::array({element("c1", "X"), element("c2", "Y")}),
                          Json{{"file_id", ""}, {"document_id", "D"}, {"extra", 5}}),
            indexing_result(true, "", 2));
  ASSERT_EQ(store.calls.size(), 1u);
  EXPECT_EQ(store.calls[0].second,
            (Json{{"chunks", {{"c1", "text \"c1\"", {{"document_id", "D"}}}, {"c2", "text \"c2\"", {{"document_id", "D"}}}}},
                  {"options", {{"extra", 5}}}}));
  // With both ids filled in, file_id wins over document_id.
  indexer.index(Json::array({element("c1", "X")}), Json{{"file_id", "F"}, {"document_id", "D"}});
  EXPECT_EQ(store.calls[1].second["chunks"][0][2]["document_id"], "F");
  EXPECT_EQ(value_error([&] { indexer.index(Json::array({element("c1", "X")}), Json{{"file_id", nullptr}}); }),
            "Missing required keyword argument: 'file_id' or 'document_id'");
  // An option that would collide with the chunks the indexer passes is refused, and reported.
  const Json collided = indexer.index_file_chunks(Json::array({element("c1", "X")}), "F", Json{{"chunks", 1}});
  EXPECT_EQ(collided["error_message"], "insert() got multiple values for keyword argument 'chunks'");
  // The count is still 2, from the two successful calls above: neither the missing id nor the
  // colliding option got as far as the store.
  EXPECT_EQ(store.calls.size(), 2u);
}

TEST(GraphitiGraphRAGIndexer, ChunksNeedAnIdAndFailuresSendNothing) {
  // The first two cases put a good element ahead of the bad one. The whole batch is converted
  // before the insert, so not even the good chunk is sent. An empty chunk id is treated like a
  // missing one, and the third case fails because its metadata lacks the source fields.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array({element("a", "F"), element(nullptr, "F")}), "Element must have metadata with 'chunk_id' field"},
      {Json::array({element("a", "F"), element("", "F")}), "Element must have metadata with 'chunk_id' field"},
      {Json::array({Json{{"text", "t"}, {"metadata", {{"chunk_id", "a"}}}}}), "source"},
  };
  for (const auto& [elements, message] : cases) {
    RecordingStore store;
    const Json answer = GraphitiGraphRAGIndexer(store).index_file_chunks(elements, "F", Json::object());
    EXPECT_FALSE(answer["success"].get<bool>());
    EXPECT_EQ(answer["total"], 0);
    EXPECT_NE(answer["error_message"].get<std::string>().find(message), std::string::npos) << answer;
    EXPECT_TRUE(store.calls.empty());
  }
  RecordingStore store;
  // An empty list is a success with a total of 0, and the store is not bothered with an empty
  // insert.
  EXPECT_EQ(GraphitiGraphRAGIndexer(store).index_file_chunks(Json::array(), "F", Json::object()),
            indexing_result(true, "", 0));
  EXPECT_TRUE(store.calls.empty());
}

TEST(GraphitiGraphRAGIndexer, IndexChunksGroupsByFileInFirstSeenOrderAndStopsAtAFailure) {
  RecordingStore store;
  GraphitiGraphRAGIndexer indexer(store);
  const Json elements = Json::array({element("a1", "A"), element("b1", "B"), element("a2", "A")});
  // The order A, B, A gives two groups: the first insert holds a1 and a2, the second b1. The total
  // covers both, 2 + 1 = 3.
  EXPECT_EQ(indexer.index_chunks(elements, Json::object()), indexing_result(true, "", 3));
  ASSERT_EQ(store.calls.size(), 2u);
  EXPECT_EQ(store.calls[0].second["chunks"].size(), 2u);
  EXPECT_EQ(store.calls[1].second["chunks"][0][0], "b1");

  // The element without a file id comes second, yet nothing is sent for A either, so all file ids
  // are checked before the first insert.
  EXPECT_EQ(indexer.index_chunks(Json::array({element("a1", "A"), element("x", nullptr)}), Json::object()),
            indexing_result(false, "Each element must have metadata with 'file_id' field", 0));
  EXPECT_EQ(store.calls.size(), 2u);

  RecordingStore failing;
  failing.fail_at = {1};
  const Json three = Json::array({element("a", "A"), element("b", "B"), element("c", "C")});
  // A goes in, B fails and C is not tried, which leaves two recorded calls. The total is 0
  // although A was already inserted, so it does not tell a caller what the store now holds.
  EXPECT_EQ(GraphitiGraphRAGIndexer(failing).index_chunks(three, Json::object()),
            indexing_result(false, "insert failed", 0));
  EXPECT_EQ(failing.calls.size(), 2u);
}

TEST(GraphitiGraphRAGIndexer, IndexChunkAnswersTheChunkIdOrRaisesWithoutAFile) {
  RecordingStore store;
  GraphitiGraphRAGIndexer indexer(store);
  Json expected = graph_result(true, "");
  expected["chunk_id"] = "c1";
  EXPECT_EQ(indexer.index_chunk(element("c1", "F"), Json::object()), expected);
  // A missing chunk id is reported, and the answer still has a chunk_id key, set to null.
  expected = graph_result(false, "Element must have metadata with 'chunk_id' field");
  expected["chunk_id"] = nullptr;
  EXPECT_EQ(indexer.index_chunk(element(nullptr, "F"), Json::object()), expected);
  // Unlike the chunk id, a missing file id is raised to the caller, and so is an element that is
  // not an object.
  EXPECT_EQ(value_error([&] { indexer.index_chunk(element("c1", nullptr), Json::object()); }),
            "Element must have metadata with 'file_id' field");
  EXPECT_THROW(indexer.index_chunk(Json::array({"not", "a", "dict"}), Json::object()), AttributeError);
}

TEST(GraphitiGraphRAGIndexer, DeletionsTakeExactlyOneTarget) {
  RecordingStore store;
  GraphitiGraphRAGIndexer indexer(store);
  EXPECT_EQ(indexer.remove("F", nullptr, nullptr), graph_result(true, ""));
  EXPECT_EQ(indexer.remove(nullptr, "c", nullptr), graph_result(true, ""));
  EXPECT_EQ(indexer.remove(nullptr, nullptr, "e"),
            graph_result(false, "Entity deletion not supported by Graphiti. Use chunk_id or file_id instead."));
  // An empty file id is not null, so it satisfies the rule of exactly one target, but nothing is
  // sent for it. The entity request is not sent either, so the two calls counted next are those
  // for F and c.
  EXPECT_EQ(indexer.remove("", nullptr, nullptr), graph_result(true, ""));
  EXPECT_EQ(store.calls.size(), 2u);
  EXPECT_EQ(value_error([&] { indexer.remove(nullptr, nullptr, nullptr); }),
            "Must provide exactly one of: file_id, chunk_id, entity_id");
  EXPECT_EQ(value_error([&] { indexer.remove("F", "c", nullptr); }),
            "Cannot provide multiple deletion parameters simultaneously");
  EXPECT_EQ(indexer.delete_file_chunks("F", Json{{"document_id", "D"}}),
            graph_result(false, "delete_by_document_id() got multiple values for keyword argument 'document_id'"));
  // The next call's position equals the current size, so this makes exactly the following deletion
  // fail.
  store.fail_at = {store.calls.size()};
  EXPECT_EQ(indexer.delete_chunk("c"), graph_result(false, "delete_by_chunk_id failed"));
}

TEST(GraphitiGraphRAGIndexer, TheStoreMustNameItsGroup) {
  // Only null and the empty string are refused. A name made of blanks is not trimmed first and is
  // accepted.
  for (const Json& name : {Json(nullptr), Json("")}) EXPECT_THROW(GraphitiGraphRAGIndexer::check_index_name(name), ValueError);
  EXPECT_NO_THROW(GraphitiGraphRAGIndexer::check_index_name("  "));
}

}  // namespace
}  // namespace sorvane::indexer::graph
