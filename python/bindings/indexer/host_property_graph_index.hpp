#pragma once
// The LlamaIndex graph RAG indexer's property graph index and graph store as the host holds
// them, seen through the core's interfaces. Nodes cross as the host's TextNode objects, inserted
// through the indexer's own `_insert_nodes`; a document is deleted on an event loop of its own.
// The caller holds the GIL and a HeldObjects scope for the identifiers.

#include <pybind11/pybind11.h>

#include "sorvane/indexer/graph/property_graph_index.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

class HostPropertyGraphIndex : public indexer::graph::PropertyGraphIndex {
 public:
  explicit HostPropertyGraphIndex(py::object indexer) : indexer_(std::move(indexer)) {}
  void insert_nodes(const std::vector<indexer::graph::TextNodeFields>& nodes) override;

  static py::list host_nodes(const std::vector<indexer::graph::TextNodeFields>& nodes);

 private:
  py::object indexer_;
};

class HostGraphDocumentStore : public indexer::graph::GraphDocumentStore {
 public:
  explicit HostGraphDocumentStore(py::object store) : store_(std::move(store)) {}
  void delete_by_document_id(const Json& document_id, const Json& options) override;

 private:
  py::object store_;
};

}  // namespace sorvane::bindings
