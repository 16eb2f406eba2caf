/*
 * Drives LightRAGGraphRAGIndexer against a recording store to pin down the order of its store
 * calls and the JSON it answers. Indexing a file sends texts and ids in one insert and then links
 * the file id to those chunk ids, so a failed insert leaves no link behind. Ordinary store errors
 * during indexing and deletion become failure records. A failure to ready the store and an
 * interruption pass through to the caller.
 */
#include "sorvane/indexer/graph/light_rag_graph_rag_indexer.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "sorvane/indexer/graph/graph_rag_indexer.hpp"

namespace sorvane::indexer::graph {
namespace {

// Records every call; the operations named in `fail` raise.
class RecordingStore : public LightRAGGraphStore {
 public:
  void ensure_initialized() override { note("ensure_initialized", {}); }
  void insert(const std::vector<std::string>& texts, const std::vector<Json>& ids) override {
    note("insert", Json{{"texts", texts}, {"ids", ids}});
  }
  void map_file_id_to_chunk_ids(const Json& file_id, const std::vector<Json>& chunk_ids) override {
    note("map", Json{{"file_id", file_id}, {"ids", chunk_ids}});
  }
  void delete_by_document_id(const Json& file_id) override { note("delete_by_document_id", file_id); }
  void delete_chunk(const Json& chunk_id) override { note("delete", chunk_id); }

  std::vector<std::pair<std::string, Json>> calls;
  // Holds the names as recorded, so map and delete are the keys for map_file_id_to_chunk_ids and
  // delete_chunk.
  std::set<std::string> fail;

 private:
  void note(const std::string& name, Json arguments) {
    // Recording comes first, so the operation that raises is still the last entry in calls.
    calls.emplace_back(name, std::move(arguments));
    if (fail.count(name)) throw std::runtime_error(name + " failed");
  }
};

Json element(const Json& chunk_id, const std::string& text) {
  // The metadata names the file other while the tests index under F. The link is expected to carry
  // F, so the argument decides and not the element.
  Json metadata = {{"source", "f.txt"}, {"source_type", "txt"}, {"loaded_datetime", "d"}, {"file_id", "other"}};
  if (!chunk_id.is_null()) metadata["chunk_id"] = chunk_id;
  return Json{{"text", text}, {"structure", "paragraph"}, {"metadata", metadata}};
}

Json indexing(bool success, const std::string& message, int total) { return indexing_result(success, message, total); }

TEST(LightRAGGraphRAGIndexer, IndexesAFileInOneInsertThenLinksIt) {
  RecordingStore store;
  LightRAGGraphRAGIndexer indexer(store);
  indexer.initialize();
  // One id is a string and the other a number, to show that ids are not converted on the way. The
  // position in both lists ties A to a and B to 7.
  const Json answer = indexer.index_file_chunks(Json::array({element("a", "A"), element(7, "B")}), "F");
  EXPECT_EQ(answer, indexing(true, "", 2));
  ASSERT_EQ(store.calls.size(), 3u);
  EXPECT_EQ(store.calls[0].first, "ensure_initialized");
  // Ids pass on as they came, whatever their kind.
  EXPECT_EQ(store.calls[1].second, (Json{{"texts", {"A", "B"}}, {"ids", {"a", 7}}}));
  EXPECT_EQ(store.calls[2].second, (Json{{"file_id", "F"}, {"ids", {"a", 7}}}));
  // No elements means success with a total of 0 and neither an insert nor a link, so the count
  // stays at 3.
  EXPECT_EQ(indexer.index_file_chunks(Json::array(), "F"), indexing(true, "", 0));
  EXPECT_EQ(store.calls.size(), 3u);
}

TEST(LightRAGGraphRAGIndexer, FailuresAreReportedAndStopWhereTheyHappen) {
  struct Case {
    Json elements;
    std::set<std::string> fail;
    std::string message;
    // The calls expected in order, including the one that fails.
    std::vector<std::string> reached;
  };
  // The first two cases fail while the elements are still being read, so the store sees nothing,
  // not even the good element a. A failed insert stops the link. A failed link comes after the
  // insert, which is not taken back: no deletion follows, although the answer gives a total of 0.
  const std::vector<Case> cases = {
      {Json::array({element("a", "A"), element(nullptr, "B")}), {}, "'ElementMetadata' object has no attribute 'chunk_id'", {}},
      {Json::array({Json{{"metadata", element("a", "A")["metadata"]}}}), {}, "'text'", {}},
      {Json::array({element("a", "A")}), {"insert"}, "insert failed", {"insert"}},
      {Json::array({element("a", "A")}), {"map"}, "map failed", {"insert", "map"}},
  };
  for (const auto& c : cases) {
    RecordingStore store;
    store.fail = c.fail;
    EXPECT_EQ(LightRAGGraphRAGIndexer(store).index_file_chunks(c.elements, "F"), indexing(false, c.message, 0));
    std::vector<std::string> reached;
    for (const auto& [name, arguments] : store.calls) reached.push_back(name);
    EXPECT_EQ(reached, c.reached) << c.message;
  }
}

TEST(LightRAGGraphRAGIndexer, DeletesReportTheStoresAnswer) {
  RecordingStore store;
  LightRAGGraphRAGIndexer indexer(store);
  EXPECT_EQ(indexer.delete_file_chunks("F"), graph_result(true, ""));
  EXPECT_EQ(indexer.delete_chunk("c"), graph_result(true, ""));
  EXPECT_EQ(store.calls.back(), (std::pair<std::string, Json>{"delete", "c"}));
  // Both deletions now raise in the store, and the indexer hands back the error text instead of
  // letting the exception out.
  store.fail = {"delete", "delete_by_document_id"};
  EXPECT_EQ(indexer.delete_file_chunks("F"), graph_result(false, "delete_by_document_id failed"));
  EXPECT_EQ(indexer.delete_chunk("c"), graph_result(false, "delete failed"));
  // The store's readiness is the constructor's business: its failure is raised.
  store.fail = {"ensure_initialized"};
  EXPECT_THROW(indexer.initialize(), std::runtime_error);
}

TEST(LightRAGGraphRAGIndexer, InterruptionsPassAndUnsupportedOperationsRaise) {
  // The override is private but still reached through the virtual call. Interruption has to get
  // past the handler that turns errors into failure records, or a cancelled caller would see an
  // ordinary failed deletion and carry on.
  class Interrupting : public RecordingStore {
    void delete_chunk(const Json&) override { throw Interruption(nullptr); }
  } store;
  EXPECT_THROW(LightRAGGraphRAGIndexer(store).delete_chunk("c"), Interruption);
  try {
    raise_not_implemented("get_chunk", LightRAGGraphRAGIndexer::CLASS_NAME);
    // Reached only when nothing was thrown, so a silent return cannot pass for success.
    FAIL();
  } catch (const NotImplementedError& error) {
    EXPECT_STREQ(error.what(), "get_chunk() is not yet implemented for LightRAGGraphRAGIndexer.");
  }
}

}  // namespace
}  // namespace sorvane::indexer::graph
