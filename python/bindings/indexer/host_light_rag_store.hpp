#pragma once
// A LightRAG graph store of the host (native or written in Python) seen through the core's
// interface: the engine's blocking insert, the store's coroutines run on the thread's loop.
// The caller holds the GIL and a HeldObjects scope for the identifiers.

#include <pybind11/pybind11.h>

#include "sorvane/indexer/graph/light_rag_graph_store.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

class HostLightRAGStore : public indexer::graph::LightRAGGraphStore {
 public:
  explicit HostLightRAGStore(py::object store) : store_(std::move(store)) {}

  void ensure_initialized() override;
  void insert(const std::vector<std::string>& texts, const std::vector<Json>& ids) override;
  void map_file_id_to_chunk_ids(const Json& file_id, const std::vector<Json>& chunk_ids) override;
  void delete_by_document_id(const Json& file_id) override;
  void delete_chunk(const Json& chunk_id) override;

 private:
  py::object store_;
};

}  // namespace sorvane::bindings
