#pragma once
// Turns a file's chunks into a knowledge graph through a property graph index, schema-guided
// when strict mode is on, and deletes a file's chunks from the graph store. Failures of the
// index or the store are reported in the result; interruptions of the host pass.

#include <functional>
#include <vector>

#include "base/json.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/indexer/graph/property_graph_index.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::indexer::graph {

// `_create_text_nodes` is a step a subclass may replace (table after the class).
class LlamaIndexGraphRAGIndexer : public common::StepOwner {
 public:
  // `keeps_metadata`: the graph store keeps the nodes' metadata as properties.
  explicit LlamaIndexGraphRAGIndexer(bool keeps_metadata = false) : keeps_metadata_(keeps_metadata) {}

  static constexpr const char* CLASS_NAME = "LlamaIndexGraphRAGIndexer";
  static constexpr const char* LOGGER_NAME = "sorvane.indexer.graph.llama_index_graph_rag_indexer";

  // What the constructor is given, as far as its choices depend on it.
  struct SetupFacts {
    bool strict_mode = false;
    bool has_allowed_entity_types = false;
    bool has_kg_validation_schema = false;
    bool llm_given = false;          // the deprecated llm parameter
    bool store_has_llm = false;      // graph_store.llm
    bool embed_model_given = false;  // the deprecated embed_model parameter
    bool store_has_embed_model = false;
    bool embed_model_present = false;  // the embed_model parameter is not None
  };
  struct Setup {
    bool strict_mode = false;  // strict mode without types or schema falls back to non-strict
    bool use_store_llm = false;
    bool use_store_embed_model = false;
    bool embed_kg_nodes = false;  // the index embeds its nodes exactly when it has an embedding model
  };
  // Decides the setup and logs the warnings of a fallback or a deprecated parameter.
  static Setup plan(const SetupFacts& facts);
  // Whether the extractors keep to the closed entity and relation sets (else the model's own).
  static bool schema_guided(bool strict_mode, bool has_allowed_entity_types, bool has_kg_validation_schema);

  // What the extractors are built from (truthiness of the values, and whether a schema was given
  // at all), and what follows from it.
  struct ExtractorFacts {
    bool strict_mode = false;
    bool has_allowed_entity_types = false;
    bool has_allowed_relation_types = false;
    bool kg_validation_schema_given = false;  // not None, even when empty
    bool has_kg_validation_schema = false;
  };
  struct ExtractorPlan {
    bool schema_guided = false;          // the schema extractor; else the dynamic one, given the values unchanged
    bool validate_schema = false;        // check the schema against the type lists first
    bool closed_entity_types = false;    // the schema extractor's possible entities are the given list; else none
    bool closed_relation_types = false;  // the same for the relations
  };
  static ExtractorPlan plan_extractors(const ExtractorFacts& facts);

  // One node per element (element dictionaries). `chunk_id` (when not empty) names the node and
  // is only allowed for one element; otherwise each node gets a random id. A store that keeps
  // node metadata (`keeps_metadata`) gets the element's structure, the document id (or a random
  // one) and its flat metadata values when `include_metadata` is on.
  static std::vector<TextNodeFields> create_text_nodes(const Json& elements, bool include_metadata,
                                                     const Json& document_id, const Json& chunk_id,
                                                     bool keeps_metadata);
  // The same for this indexer's store: the step.
  std::vector<TextNodeFields> text_nodes(const std::vector<model::Element>& elements, bool include_metadata,
                                         const Json& document_id, const Json& chunk_id) const;
  // Runs an insert of nodes, logging its failure before raising it.
  static void insert_nodes(const std::function<void()>& insert);
  // `options` may hold include_metadata and chunk_id for the nodes; `resolve_entities` runs after
  // the insert.
  Json index_file_chunks(PropertyGraphIndex& index, const Json& elements, const Json& file_id, const Json& options,
                         const std::function<void()>& resolve_entities) const;
  static Json delete_file_chunks(GraphDocumentStore& store, const Json& file_id, const Json& options);

 private:
  static std::vector<TextNodeFields> nodes_of(const std::vector<model::Element>& elements, bool include_metadata,
                                              const Json& document_id, const Json& chunk_id, bool keeps_metadata);

  bool keeps_metadata_;
};

}  // namespace sorvane::indexer::graph

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<indexer::graph::LlamaIndexGraphRAGIndexer> = step_table(
    step<&indexer::graph::LlamaIndexGraphRAGIndexer::text_nodes>(
        "_create_text_nodes", {"elements", "include_metadata", "document_id", "chunk_id"}));

}  // namespace sorvane::common
