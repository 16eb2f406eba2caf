/*
 * Moves text nodes between the core's field records and the host's TextNode objects, and passes
 * insertions and document deletions to Python. A node loaded from Python carries a handle to
 * itself, which host_nodes later turns back into that same object; nodes without a handle are
 * built from their fields.
 */
#include "indexer/host_property_graph_index.hpp"

#include "common/errors.hpp"
#include "common/json_conversion.hpp"
#include "common/held_objects.hpp"
#include "indexer/host_coroutines.hpp"
#include "indexer/llama_index_indexer_steps.hpp"

namespace sorvane::bindings {

py::list HostPropertyGraphIndex::host_nodes(const std::vector<indexer::graph::TextNodeFields>& nodes) {
  py::module_ graph = py::module_::import("sorvane._native.platform.graph_index");
  py::object text_node = graph.attr("TextNode");
  py::object embed_mode = graph.attr("MetadataMode").attr("EMBED");
  py::list out;
  for (const auto& fields : nodes) {
    // A node the host made goes on as it is.
    if (!fields.host.is_null()) {
      // The other fields are ignored here, so a change made to them in the core does not reach a
      // node that came from the host.
      out.append(to_python(fields.host));
      continue;
    }
    py::object node = text_node(py::arg("id_") = to_python(fields.id), py::arg("text") = utf8_to_text(fields.text),
                                py::arg("metadata") = to_python(fields.metadata), py::arg("metadata_mode") = embed_mode);
    // A null ref_doc_id is not assigned, which leaves the new node with whatever its constructor
    // set.
    if (!fields.ref_doc_id.is_null()) node.attr("ref_doc_id") = to_python(fields.ref_doc_id);
    out.append(node);
  }
  return out;
}

bool Converter<indexer::graph::TextNodeFields>::load(py::handle value,
                                                    std::optional<indexer::graph::TextNodeFields>& out) {
  // The reference is released on purpose: a static py::object would be destroyed at process exit,
  // when the interpreter may already be gone.
  static py::handle text_node =
      py::object(py::module_::import("sorvane._native.platform.graph_index").attr("TextNode")).release();
  if (!py::isinstance(value, text_node)) return false;
  return load_record(value, out, [](py::handle node) {
    indexer::graph::TextNodeFields fields;
    fields.id = to_json(node.attr("id_"));
    fields.text = text_to_utf8(py::str(node.attr("text")));
    py::object metadata = node.attr("metadata");
    fields.metadata = metadata.is_none() ? Json::object() : to_json(metadata);
    fields.ref_doc_id = to_json(node.attr("ref_doc_id"));
    // If hold gives no handle, host stays null and host_nodes builds a new TextNode from the
    // fields read above.
    fields.host = HeldObjects::hold(node).value_or(Json());
    return fields;
  });
}

void HostPropertyGraphIndex::insert_nodes(const std::vector<indexer::graph::TextNodeFields>& nodes) {
  call_host([&] { indexer_.attr("_insert_nodes")(host_nodes(nodes)); });
}

void HostGraphDocumentStore::delete_by_document_id(const Json& document_id, const Json& options) {
  call_host([&] {
    py::dict kwargs;
    for (const auto& [key, value] : options.items()) kwargs[utf8_to_text(key)] = to_python(value);
    // Written after the options, so it replaces an option named "document_id".
    kwargs["document_id"] = to_python(document_id);
    run_on_own_loop(store_.attr("delete_by_document_id"), py::tuple(), kwargs);
  });
}

}  // namespace sorvane::bindings
