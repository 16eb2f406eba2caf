#pragma once
// The LlamaIndex graph indexer's steps as Python reaches them (hosted_steps.hpp): the core
// indexer made for a call is a HostedLlamaIndexIndexer. Nodes cross as the host's TextNode
// objects; a node the host made goes on to the insert as the very object.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "common/held_objects.hpp"
#include "common/record_converters.hpp"
#include "common/step_adapter.hpp"
#include "indexer/host_property_graph_index.hpp"
#include "indexer/hosted_steps.hpp"
#include "sorvane/indexer/graph/llama_index_graph_rag_indexer.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// A core indexer made for one call on the Python object `python`, for the kind of its graph
// store; made for an object of a subclass, it asks the subclass for its steps. Needs the GIL.
class HostedLlamaIndexIndexer final : public indexer::graph::LlamaIndexGraphRAGIndexer {
 public:
  explicit HostedLlamaIndexIndexer(py::object python);

  const py::object& python() const { return python_; }

 private:
  py::object python_;
};

// The LlamaIndexGraphRAGIndexer class, set when it is bound.
py::object& llama_index_indexer_class();

template <>
struct StepHost<indexer::graph::LlamaIndexGraphRAGIndexer> {
  static py::function replacement(const indexer::graph::LlamaIndexGraphRAGIndexer& self, const char* name) {
    const auto* hosted = dynamic_cast<const HostedLlamaIndexIndexer*>(&self);
    return hosted ? replacement_below(hosted->python(), name, llama_index_indexer_class()) : py::function();
  }
  template <class Run>
  static void run_own(py::object self, Run&& run) {
    HeldObjects held;
    HostedLlamaIndexIndexer indexer(std::move(self));
    run(indexer);
  }
};

template <>
inline constexpr bool converted_by_value<indexer::graph::TextNodeFields> = true;
template <>
struct Converter<indexer::graph::TextNodeFields> {
  static std::string annotation() { return "sorvane.platform.graph_index.TextNode"; }
  static bool load(py::handle value, std::optional<indexer::graph::TextNodeFields>& out);
};
template <>
struct HostValue<indexer::graph::TextNodeFields> {
  static py::object of(const indexer::graph::TextNodeFields& node) { return HostPropertyGraphIndex::host_nodes({node})[0]; }
};

}  // namespace sorvane::bindings
