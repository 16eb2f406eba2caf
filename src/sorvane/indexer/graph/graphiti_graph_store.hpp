#pragma once
// The Graphiti graph store as its indexer drives it: episodes written and deleted by chunk or
// by document. Identifiers and keyword options are the caller's values, passed on as they came.

#include <string>
#include <vector>

#include "base/json.hpp"

namespace sorvane::indexer::graph {

// A chunk handed to the store: its id, its text and the metadata the store keeps with it.
struct GraphChunk {
  Json id;
  std::string content;
  Json metadata = Json::object();
};

class GraphitiGraphStore {
 public:
  virtual ~GraphitiGraphStore() = default;
  // `options`: the caller's further keyword options (an object), passed on by name.
  virtual void insert(const std::vector<GraphChunk>& chunks, const Json& options) = 0;
  virtual void delete_by_document_id(const Json& document_id, const Json& options) = 0;
  virtual void delete_by_chunk_id(const Json& chunk_id) = 0;
};

}  // namespace sorvane::indexer::graph
