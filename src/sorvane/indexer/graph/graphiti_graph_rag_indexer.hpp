#pragma once
// Writes chunks into a Graphiti graph store, one episode per chunk under the file's document id,
// and deletes a file's chunks or one chunk; the store resolves entities itself. Store failures
// are reported in the result; a missing identifier is raised; interruptions of the host pass.

#include <vector>

#include "base/json.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/indexer/graph/graphiti_graph_store.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::indexer::graph {

// `_create_chunks` is a step a subclass may replace (table after the class).
class GraphitiGraphRAGIndexer : public common::StepOwner {
 public:
  static constexpr const char* CLASS_NAME = "GraphitiGraphRAGIndexer";
  static constexpr const char* LOGGER_NAME = "sorvane.indexer.graph.graphiti_graph_rag_indexer";

  explicit GraphitiGraphRAGIndexer(GraphitiGraphStore& store);

  // ValueError unless the store's index name (Graphiti's group id) is a non-empty text.
  static void check_index_name(const Json& index_name);

  // Indexes under the "file_id" option, else the "document_id" one (ValueError when neither is
  // given and not empty); the other options go to the store.
  Json index(const Json& elements, Json options);
  Json index_file_chunks(const Json& elements, const Json& file_id, const Json& options);
  // The chunks grouped by their metadata's file_id, in the order each id first appears; stops
  // at the first group that fails and answers its result.
  Json index_chunks(const Json& elements, const Json& options);
  // ValueError when the element's metadata has no file_id.
  Json index_chunk(const Json& element, const Json& options);
  Json delete_file_chunks(const Json& file_id, const Json& options);
  Json delete_chunk(const Json& chunk_id);
  // Exactly one of the three must be given (not null): ValueError otherwise. Entities cannot be
  // deleted one by one: that is reported as a failure.
  Json remove(const Json& file_id, const Json& chunk_id, const Json& entity_id);

  // The episodes of the records: id = metadata chunk_id (ValueError when missing or empty),
  // content = text, metadata = {"document_id": file_id}.
  std::vector<GraphChunk> create_chunks(const std::vector<model::Element>& elements, const Json& file_id) const;

 private:
  GraphitiGraphStore& store_;
  platform::logging::Logger logger_;
};

}  // namespace sorvane::indexer::graph

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<indexer::graph::GraphitiGraphRAGIndexer> = step_table(
    step<&indexer::graph::GraphitiGraphRAGIndexer::create_chunks>("_create_chunks", {"elements", "file_id"}));

}  // namespace sorvane::common
