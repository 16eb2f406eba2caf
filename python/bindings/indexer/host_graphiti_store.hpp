#pragma once
// A Graphiti graph store of the host (native or written in Python) seen through the core's
// interface; its coroutines run through the platform's blocking runner. The caller holds the
// GIL and a HeldObjects scope for the identifiers and options.

#include <pybind11/pybind11.h>

#include "sorvane/indexer/graph/graphiti_graph_store.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

class HostGraphitiStore : public indexer::graph::GraphitiGraphStore {
 public:
  explicit HostGraphitiStore(py::object store) : store_(std::move(store)) {}

  void insert(const std::vector<indexer::graph::GraphChunk>& chunks, const Json& options) override;
  void delete_by_document_id(const Json& document_id, const Json& options) override;
  void delete_by_chunk_id(const Json& chunk_id) override;

  // The episodes as the host's Chunk records.
  static py::list host_chunks(const std::vector<indexer::graph::GraphChunk>& chunks);

 private:
  py::object store_;
};

}  // namespace sorvane::bindings
