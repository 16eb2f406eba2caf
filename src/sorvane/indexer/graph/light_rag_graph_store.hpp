#pragma once
// The LightRAG graph store as its indexer drives it. Identifiers are the caller's values, passed
// on as they came; each call returns once the store's work is done and raises on failure.

#include <string>
#include <vector>

#include "base/json.hpp"

namespace sorvane::indexer::graph {

class LightRAGGraphStore {
 public:
  virtual ~LightRAGGraphStore() = default;
  // Makes the store and its engine ready for the calls below.
  virtual void ensure_initialized() = 0;
  // The engine takes in each text under the id at the same position.
  virtual void insert(const std::vector<std::string>& texts, const std::vector<Json>& ids) = 0;
  // Links the file to its chunks in the graph.
  virtual void map_file_id_to_chunk_ids(const Json& file_id, const std::vector<Json>& chunk_ids) = 0;
  virtual void delete_by_document_id(const Json& file_id) = 0;
  virtual void delete_chunk(const Json& chunk_id) = 0;
};

}  // namespace sorvane::indexer::graph
