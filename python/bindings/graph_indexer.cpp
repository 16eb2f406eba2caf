// sorvane.indexer.graph.llama_index_graph_rag_indexer: the graph RAG indexer over a property
// graph index (see platform/graph_index).

#include <pybind11/pybind11.h>

#include "common/modules.hpp"

namespace sorvane::bindings {

void bind_graph_indexer(py::module_&) {}

}  // namespace sorvane::bindings
