/*
 * Tests the decisions LlamaIndexGraphRAGIndexer makes before and around its graph index: setup,
 * choice of extractors, building of text nodes, insertion and deletion. The planning functions
 * turn plain flags into plain flags, so tables of cases cover them without an index or a store.
 * Indexing and deletion run against small recorders that can be told to fail. Warnings and errors
 * are read from a log sink that is swapped in for as long as a CapturedLog lives.
 */
#include "sorvane/indexer/graph/llama_index_graph_rag_indexer.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "sorvane/indexer/graph/graph_rag_indexer.hpp"

namespace sorvane::indexer::graph {
namespace {

using platform::logging::Level;

class RecordingIndex : public PropertyGraphIndex {
 public:
  void insert_nodes(const std::vector<TextNodeFields>& nodes) override {
    // The batch is kept even when the insert then fails, so inserted counts attempts and not
    // successes.
    inserted.push_back(nodes);
    if (fail) throw std::runtime_error("graph store unreachable");
  }
  std::vector<std::vector<TextNodeFields>> inserted;
  bool fail = false;
};

class RecordingStore : public GraphDocumentStore {
 public:
  void delete_by_document_id(const Json& document_id, const Json& options) override {
    // Stored as a pair, the document id at index 0 and the options at index 1, before a possible
    // failure.
    calls.push_back(Json{document_id, options});
    if (fail) throw std::runtime_error("Cannot run the event loop while another loop is running");
  }
  std::vector<Json> calls;
  bool fail = false;
};

class CapturingSink : public platform::logging::Sink {
 public:
  bool enabled(const std::string&, Level) const override { return true; }
  void write(const std::string& logger, Level level, const std::string& message) override {
    std::lock_guard lock(mutex_);
    // Lines of other loggers are dropped, so exact line counts hold even if other code logs during
    // the test.
    if (logger == LlamaIndexGraphRAGIndexer::LOGGER_NAME) lines.emplace_back(level, message);
  }
  std::vector<std::pair<Level, std::string>> lines;

 private:
  std::mutex mutex_;
};

class CapturedLog {
 public:
  // Members are initialised in the order of declaration, and sink is declared before previous_, so
  // the new sink exists when it is installed here. Moving sink below previous_ would pass on a
  // pointer that is not yet constructed.
  CapturedLog() : previous_(platform::logging::set_sink(sink)) {}
  // The former sink comes back on every way out of the scope, also when an ASSERT ends the test
  // early.
  ~CapturedLog() { platform::logging::set_sink(previous_); }
  std::shared_ptr<CapturingSink> sink = std::make_shared<CapturingSink>();

 private:
  std::shared_ptr<platform::logging::Sink> previous_;
};

// Both elements share one metadata object that mixes flat values with a list and a nested object.
// The second has no structure, so it shows the default.
Json elements() {
  Json metadata = {{"source", "f.txt"}, {"source_type", "txt"}, {"loaded_datetime", "d"}, {"page", 3},
                   {"tags", {"a", "b"}},  {"nested", {{"k", 1}}},   {"chunk_id", "c"}};
  return Json::array({Json{{"text", "one"}, {"structure", "title"}, {"metadata", metadata}},
                      Json{{"text", "two"}, {"metadata", metadata}}});
}

TEST(LlamaIndexGraphRAGIndexer, NodesKeepFlatMetadataOnlyWhereTheStoreKeepsIt) {
  // The second argument asks for metadata and the last says whether the store keeps it. The list
  // tags and the object nested are dropped, the number 3 stays a number, and structure and
  // document_id are added from outside the metadata.
  const auto kept = LlamaIndexGraphRAGIndexer::create_text_nodes(elements(), true, "doc", nullptr, true);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].text, "one");
  EXPECT_EQ(kept[0].metadata, (Json{{"structure", "title"}, {"document_id", "doc"}, {"source", "f.txt"},
                                    {"source_type", "txt"}, {"loaded_datetime", "d"}, {"page", 3}, {"chunk_id", "c"}}));
  EXPECT_EQ(kept[1].metadata["structure"], "uncategorized");
  EXPECT_EQ(kept[0].ref_doc_id, "doc");
  EXPECT_NE(kept[0].id, kept[1].id);  // random ids, one per node

  // Metadata is empty as soon as one of the two flags is false, as here and in the check with the
  // flags reversed. The document link lives in ref_doc_id and survives that.
  const auto plain = LlamaIndexGraphRAGIndexer::create_text_nodes(elements(), true, "doc", nullptr, false);
  EXPECT_EQ(plain[0].metadata, Json::object());
  EXPECT_EQ(plain[0].ref_doc_id, "doc");
  EXPECT_EQ(LlamaIndexGraphRAGIndexer::create_text_nodes(elements(), false, "doc", nullptr, true)[0].metadata,
            Json::object());

  // Without a document each node gets a random document id and names no document.
  const auto random = LlamaIndexGraphRAGIndexer::create_text_nodes(elements(), true, "", nullptr, true);
  EXPECT_TRUE(random[0].ref_doc_id.is_null());
  EXPECT_NE(random[0].metadata["document_id"], random[1].metadata["document_id"]);
  EXPECT_TRUE(is_truthy(random[0].metadata["document_id"]));

  // A fixed node id is accepted for a single element only. With two elements both nodes would
  // share it, so the call throws.
  Json one = Json::array({elements()[0]});
  EXPECT_EQ(LlamaIndexGraphRAGIndexer::create_text_nodes(one, true, "doc", "fixed", true)[0].id, "fixed");
  EXPECT_THROW(LlamaIndexGraphRAGIndexer::create_text_nodes(elements(), true, "doc", "fixed", true), ValueError);
}

TEST(LlamaIndexGraphRAGIndexer, IndexingInsertsOnceThenResolvesAndReportsFailures) {
  RecordingIndex index;
  // Counts runs of the callback that follows a successful insert. It stays at 1 to the end,
  // because the three later attempts fail before or during the insert.
  int resolved = 0;
  const auto resolve = [&] { ++resolved; };
  EXPECT_EQ(LlamaIndexGraphRAGIndexer(false).index_file_chunks(index, elements(), "F", Json::object(), resolve),
            indexing_result(true, "", 2));
  ASSERT_EQ(index.inserted.size(), 1u);
  EXPECT_EQ(index.inserted[0][1].ref_doc_id, "F");
  EXPECT_EQ(resolved, 1);

  // The same ValueError that create_text_nodes throws for two elements and one fixed id arrives
  // here as a failure record, since indexing reports errors and does not raise them.
  const Json options = {{"include_metadata", false}, {"chunk_id", "only"}};
  const Json answer = LlamaIndexGraphRAGIndexer(true).index_file_chunks(index, elements(), "F", options, resolve);
  EXPECT_EQ(answer, indexing_result(false, "chunk_id can only be given when indexing a single element", 0));
  // The file id F already fills document_id, so an option of that name collides and is refused.
  EXPECT_EQ(LlamaIndexGraphRAGIndexer(true).index_file_chunks(index, elements(), "F", Json{{"document_id", "D"}},
                                                              resolve)["error_message"],
            "_create_text_nodes() got multiple values for keyword argument 'document_id'");
  index.fail = true;
  EXPECT_EQ(LlamaIndexGraphRAGIndexer(true).index_file_chunks(index, elements(), "F", Json::object(), resolve),
            indexing_result(false, "graph store unreachable", 0));
  EXPECT_EQ(resolved, 1);
}

TEST(LlamaIndexGraphRAGIndexer, AFailedInsertIsLoggedAndRaised) {
  CapturedLog log;
  // The failure is logged once and then goes on to the caller, who still decides how to report it.
  EXPECT_THROW(LlamaIndexGraphRAGIndexer::insert_nodes([] { throw std::runtime_error("boom"); }), std::runtime_error);
  ASSERT_EQ(log.sink->lines.size(), 1u);
  EXPECT_EQ(log.sink->lines[0], (std::pair<Level, std::string>{Level::Error, "Failed to insert nodes: boom"}));
  // An interruption keeps its own type on the way out, so callers can tell it from a failed
  // insert.
  EXPECT_THROW(LlamaIndexGraphRAGIndexer::insert_nodes([] { throw Interruption(nullptr); }), Interruption);
}

TEST(LlamaIndexGraphRAGIndexer, DeletingAFileReportsTheStoresAnswer) {
  RecordingStore store;
  // Extra options reach the store unchanged beside the document id.
  EXPECT_EQ(LlamaIndexGraphRAGIndexer::delete_file_chunks(store, "F", Json{{"x", 1}}), graph_result(true, ""));
  EXPECT_EQ(store.calls[0], (Json{"F", {{"x", 1}}}));
  store.fail = true;
  EXPECT_EQ(LlamaIndexGraphRAGIndexer::delete_file_chunks(store, "F", Json::object()),
            graph_result(false, "Cannot run the event loop while another loop is running"));
  // The store is still set to fail, yet the answer names the colliding option, so the options are
  // checked before the store is called.
  EXPECT_EQ(LlamaIndexGraphRAGIndexer::delete_file_chunks(store, "F", Json{{"document_id", "D"}})["error_message"],
            "delete_by_document_id() got multiple values for keyword argument 'document_id'");
}

TEST(LlamaIndexGraphRAGIndexer, SetupFallsBackAndWarnsOfDeprecatedParameters) {
  struct Case {
    LlamaIndexGraphRAGIndexer::SetupFacts facts;
    bool strict, store_llm;
    std::vector<std::string> warnings;
  };
  const std::string fallback =
      "strict_mode=True but no allowed_entity_types or kg_validation_schema provided. Falling back to non-strict mode.";
  // The seven flags fill SetupFacts by position, so reordering its fields would change what each
  // row tests while it still compiles. The first row sets strict mode alone and loses it with a
  // warning. The second adds one more flag and keeps it without one.
  const std::vector<Case> cases = {
      {{true, false, false, false, false, false, false}, false, false, {fallback}},
      {{true, true, false, false, false, false, false}, true, false, {}},
      {{true, false, true, true, true, false, false},
       true,
       true,
       {"llama_index_llm parameter is deprecated. graph_store.llm takes precedence."}},
      {{false, false, false, false, false, true, false},
       false,
       false,
       {"embed_model parameter is deprecated. Please instantiate the embedding model via LlamaIndexGraphRAGDataStore "
        "instead (e.g., LlamaIndexGraphRAGDataStore(em_invoker=...))."}},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    const auto setup = LlamaIndexGraphRAGIndexer::plan(c.facts);
    EXPECT_EQ(setup.strict_mode, c.strict);
    EXPECT_EQ(setup.use_store_llm, c.store_llm);
    std::vector<std::string> warnings;
    // Only warnings are compared, so plan may log at other levels without breaking a case.
    for (const auto& [level, message] : log.sink->lines)
      if (level == Level::Warning) warnings.push_back(message);
    EXPECT_EQ(warnings, c.warnings);
  }
  // Strict mode is needed but is not enough by itself: it gives false when both other arguments
  // are false, and both being true does not help without it.
  EXPECT_TRUE(LlamaIndexGraphRAGIndexer::schema_guided(true, false, true));
  EXPECT_FALSE(LlamaIndexGraphRAGIndexer::schema_guided(true, false, false));
  EXPECT_FALSE(LlamaIndexGraphRAGIndexer::schema_guided(false, true, true));
}

TEST(LlamaIndexGraphRAGIndexer, TheIndexEmbedsItsNodesExactlyWhenItHasAnEmbeddingModel) {
  // All four combinations of a model in the store and a model passed in. Nodes are embedded unless
  // both are absent. When both are there the store's model is used, since use_store_embed_model
  // follows store_has alone.
  const struct {
    bool store_has, given;
    bool embeds;
  } cases[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
  for (const auto& c : cases) {
    LlamaIndexGraphRAGIndexer::SetupFacts facts;
    facts.store_has_embed_model = c.store_has;
    // Given and present move together in this loop, so it cannot show which of them decides. The
    // case after the loop sets only present and still expects embedding.
    facts.embed_model_given = c.given;
    facts.embed_model_present = c.given;
    const auto setup = LlamaIndexGraphRAGIndexer::plan(facts);
    EXPECT_EQ(setup.embed_kg_nodes, c.embeds) << c.store_has << c.given;
    EXPECT_EQ(setup.use_store_embed_model, c.store_has);
  }
  // A model that is given but falsy (not None) still makes the index embed.
  LlamaIndexGraphRAGIndexer::SetupFacts falsy;
  falsy.embed_model_present = true;
  EXPECT_TRUE(LlamaIndexGraphRAGIndexer::plan(falsy).embed_kg_nodes);
}

TEST(LlamaIndexGraphRAGIndexer, ExtractorsFollowStrictModeTheTypesAndTheSchema) {
  using Facts = LlamaIndexGraphRAGIndexer::ExtractorFacts;
  // An empty schema is given but not truthy, which is why the two facts are kept apart. Without
  // schema guidance the other three flags are false, whatever else is set, as the first row shows.
  // With it, validation follows whether a schema was given, and each closed flag follows its own
  // type list: in the last row the entity types stay open while the relation types are closed.
  const struct {
    Facts facts;
    bool schema_guided, validate, closed_entities, closed_relations;
  } cases[] = {
      // strict, entities, relations, schema given, schema truthy
      {{false, true, true, true, true}, false, false, false, false},
      {{true, false, true, false, false}, false, false, false, false},  // relation types alone are not enough
      {{true, false, false, true, false}, false, false, false, false},  // nor is an empty schema
      {{true, true, false, false, false}, true, false, true, false},
      {{true, true, true, true, false}, true, true, true, true},  // an empty schema given is still checked
      {{true, false, true, true, true}, true, true, false, true},
  };
  for (const auto& c : cases) {
    const auto plan = LlamaIndexGraphRAGIndexer::plan_extractors(c.facts);
    EXPECT_EQ(plan.schema_guided, c.schema_guided);
    EXPECT_EQ(plan.validate_schema, c.validate);
    EXPECT_EQ(plan.closed_entity_types, c.closed_entities);
    EXPECT_EQ(plan.closed_relation_types, c.closed_relations);
  }
}

}  // namespace
}  // namespace sorvane::indexer::graph
