#include "indexer/host_property_graph_index.hpp"

#include "common/errors.hpp"
#include "common/json_conversion.hpp"
#include "indexer/host_coroutines.hpp"

namespace sorvane::bindings {

py::list HostPropertyGraphIndex::host_nodes(const std::vector<indexer::graph::TextNodeSpec>& nodes) {
  py::module_ graph = py::module_::import("sorvane._native.platform.graph_index");
  py::object text_node = graph.attr("TextNode");
  py::object embed_mode = graph.attr("MetadataMode").attr("EMBED");
  py::list out;
  for (const auto& spec : nodes) {
    py::object node = text_node(py::arg("id_") = to_python(spec.id), py::arg("text") = utf8_to_text(spec.text),
                                py::arg("metadata") = to_python(spec.metadata), py::arg("metadata_mode") = embed_mode);
    if (!spec.ref_doc_id.is_null()) node.attr("ref_doc_id") = to_python(spec.ref_doc_id);
    out.append(node);
  }
  return out;
}

void HostPropertyGraphIndex::insert_nodes(const std::vector<indexer::graph::TextNodeSpec>& nodes) {
  call_host([&] { indexer_.attr("_insert_nodes")(host_nodes(nodes)); });
}

void HostGraphDocumentStore::delete_by_document_id(const Json& document_id, const Json& options) {
  call_host([&] {
    py::dict kwargs;
    for (const auto& [key, value] : options.items()) kwargs[utf8_to_text(key)] = to_python(value);
    kwargs["document_id"] = to_python(document_id);
    run_on_own_loop(store_.attr("delete_by_document_id"), py::tuple(), kwargs);
  });
}

}  // namespace sorvane::bindings
