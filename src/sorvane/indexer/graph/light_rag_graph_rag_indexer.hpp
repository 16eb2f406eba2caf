#pragma once
// Writes a file's chunks into a LightRAG graph store (the texts under their chunk ids, then the
// file linked to them) and deletes a file's content or one chunk. The engine resolves entities
// itself. Store failures are reported in the result; interruptions of the host pass.

#include "base/json.hpp"
#include "sorvane/indexer/graph/light_rag_graph_store.hpp"

namespace sorvane::indexer::graph {

class LightRAGGraphRAGIndexer {
 public:
  static constexpr const char* CLASS_NAME = "LightRAGGraphRAGIndexer";

  explicit LightRAGGraphRAGIndexer(LightRAGGraphStore& store) : store_(store) {}

  // Readies the store; its failure is raised.
  void initialize();
  // One insert of all texts, then one mapping of the file to the chunk ids; an empty list
  // touches nothing. The file's earlier content is not removed first.
  Json index_file_chunks(const Json& elements, const Json& file_id);
  Json delete_file_chunks(const Json& file_id);
  Json delete_chunk(const Json& chunk_id);

 private:
  LightRAGGraphStore& store_;
};

}  // namespace sorvane::indexer::graph
