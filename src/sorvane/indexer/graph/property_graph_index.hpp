#pragma once
// What the LlamaIndex graph RAG indexer writes through and deletes from: a property graph index
// that runs its extractors over text nodes and writes them to its store, and the graph store's
// deletion of a document.

#include <string>
#include <vector>

#include "base/json.hpp"

namespace sorvane::indexer::graph {

// A text node as the indexer makes it. `ref_doc_id` null: the node names no document. `host`:
// the host's own node when the host made it (a subclass's node builder), handed on as it is.
struct TextNodeFields {
  Json id;
  std::string text;
  Json metadata = Json::object();
  Json ref_doc_id;
  Json host;
};

class PropertyGraphIndex {
 public:
  virtual ~PropertyGraphIndex() = default;
  // Runs the index's extractors over the nodes and writes them with their triplets.
  virtual void insert_nodes(const std::vector<TextNodeFields>& nodes) = 0;
};

class GraphDocumentStore {
 public:
  virtual ~GraphDocumentStore() = default;
  // Removes the document's chunks; `options` are the caller's further keyword options.
  virtual void delete_by_document_id(const Json& document_id, const Json& options) = 0;
};

}  // namespace sorvane::indexer::graph
