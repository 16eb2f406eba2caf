#pragma once
// The parts of a property graph index as the host holds them: its extractor list, its embedding
// model (None: none) and its store, all Python objects. The node list, the texts and the vectors
// cross as handles, so every extractor, the model and the store get the very objects the host
// gave. Used with the GIL held, inside a HeldObjects scope.

#include <pybind11/pybind11.h>

#include "platform/graph_index/property_graph_index.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

class HostGraphIndexParts : public platform::graph_index::PropertyGraphIndex::Parts {
 public:
  HostGraphIndexParts(py::list extractors, py::object embed_model, py::object store)
      : extractors_(std::move(extractors)), embed_model_(std::move(embed_model)), store_(std::move(store)) {}

  std::size_t extractor_count() const override;
  std::optional<Json> run_extractor(std::size_t index, const Json& nodes) override;
  std::size_t node_count(const Json& nodes) override;
  Json node_text(const Json& nodes, std::size_t index) override;
  void set_node_embedding(const Json& nodes, std::size_t index, const Json& vector) override;
  bool has_embed_model() const override { return !embed_model_.is_none(); }
  std::vector<Json> embed(const std::vector<Json>& texts) override;
  void upsert_nodes(const Json& nodes) override;

  // A handle to `object` in the open HeldObjects scope.
  static Json handle_of(py::handle object);

 private:
  py::list extractors_;
  py::object embed_model_;
  py::object store_;
};

}  // namespace sorvane::bindings
