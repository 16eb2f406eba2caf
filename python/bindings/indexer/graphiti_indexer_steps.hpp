#pragma once
// The Graphiti indexer's steps as Python reaches them (hosted_steps.hpp): the core indexer made
// for a call is a HostedGraphitiIndexer over the instance's store. Episodes cross as the host's
// Chunk records.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "common/held_objects.hpp"
#include "common/record_converters.hpp"
#include "common/step_adapter.hpp"
#include "indexer/host_graphiti_store.hpp"
#include "indexer/hosted_steps.hpp"
#include "sorvane/indexer/graph/graphiti_graph_rag_indexer.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// The instance's store, made before the core indexer that writes to it.
struct HostGraphitiStoreOf {
  explicit HostGraphitiStoreOf(py::handle indexer) : host_store(indexer.attr("_graph_store")) {}
  HostGraphitiStore host_store;
};

// A core indexer made for one call on the Python object `python`; made for an object of a
// subclass, it asks the subclass for its steps. Needs the GIL.
class HostedGraphitiIndexer final : private HostGraphitiStoreOf, public indexer::graph::GraphitiGraphRAGIndexer {
 public:
  explicit HostedGraphitiIndexer(py::object python);
  HostedGraphitiIndexer(const HostedGraphitiIndexer&) = delete;
  HostedGraphitiIndexer& operator=(const HostedGraphitiIndexer&) = delete;

  const py::object& python() const { return python_; }

 private:
  py::object python_;
};

// The GraphitiGraphRAGIndexer class, set when it is bound.
py::object& graphiti_indexer_class();

template <>
struct StepHost<indexer::graph::GraphitiGraphRAGIndexer> {
  static py::function replacement(const indexer::graph::GraphitiGraphRAGIndexer& self, const char* name) {
    const auto* hosted = dynamic_cast<const HostedGraphitiIndexer*>(&self);
    return hosted ? replacement_below(hosted->python(), name, graphiti_indexer_class()) : py::function();
  }
  template <class Run>
  static void run_own(py::object self, Run&& run) {
    HeldObjects held;
    HostedGraphitiIndexer indexer(std::move(self));
    run(indexer);
  }
};

template <>
inline constexpr bool converted_by_value<indexer::graph::GraphChunk> = true;
template <>
struct Converter<indexer::graph::GraphChunk> {
  static std::string annotation() { return "sorvane.platform.core.Chunk"; }
  static bool load(py::handle value, std::optional<indexer::graph::GraphChunk>& out) {
    if (!py::isinstance(value, chunk_class())) return false;
    return load_record(value, out, [](py::handle chunk) {
      indexer::graph::GraphChunk made;
      made.id = to_json(chunk.attr("id"));
      made.content = text_to_utf8(py::str(chunk.attr("content")));
      py::object metadata = chunk.attr("metadata");
      made.metadata = metadata.is_none() ? Json::object() : to_json(metadata);
      return made;
    });
  }
};
template <>
struct HostValue<indexer::graph::GraphChunk> {
  static py::object of(const indexer::graph::GraphChunk& chunk) { return HostGraphitiStore::host_chunks({chunk})[0]; }
};

}  // namespace sorvane::bindings
