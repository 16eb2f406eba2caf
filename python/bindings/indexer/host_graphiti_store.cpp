/*
 * Carries the core's episode writes and deletions to a Python store. Each operation builds its
 * Python arguments and waits in run_blocking; its answer is dropped. The outer call_host also
 * covers the conversions and the attribute look-up, which happen before run_blocking is entered.
 */
#include "indexer/host_graphiti_store.hpp"

#include "common/errors.hpp"
#include "common/json_conversion.hpp"
#include "indexer/host_coroutines.hpp"

namespace sorvane::bindings {

namespace {

py::dict keyword_options(const Json& options) {
  py::dict out;
  for (const auto& [key, value] : options.items()) out[utf8_to_text(key)] = to_python(value);
  return out;
}

}  // namespace

// Order is kept and an empty vector gives an empty list. The converter for a single GraphChunk
// also uses this and takes element 0.
py::list HostGraphitiStore::host_chunks(const std::vector<indexer::graph::GraphChunk>& chunks) {
  py::object chunk_class = py::module_::import("sorvane._native.platform.core").attr("Chunk");
  py::list out;
  for (const auto& chunk : chunks)
    out.append(chunk_class(py::arg("id") = to_python(chunk.id), py::arg("content") = utf8_to_text(chunk.content),
                           py::arg("metadata") = to_python(chunk.metadata)));
  return out;
}

void HostGraphitiStore::insert(const std::vector<indexer::graph::GraphChunk>& chunks, const Json& options) {
  call_host([&] {
    py::dict kwargs = keyword_options(options);
    // Set after the options, so an option that is also named "chunks" cannot displace the
    // episodes.
    kwargs["chunks"] = host_chunks(chunks);
    run_blocking(store_.attr("insert"), py::tuple(), kwargs);
  });
}

void HostGraphitiStore::delete_by_document_id(const Json& document_id, const Json& options) {
  call_host([&] {
    py::dict kwargs = keyword_options(options);
    // Likewise written last: the explicit document id wins over an option of the same name.
    kwargs["document_id"] = to_python(document_id);
    run_blocking(store_.attr("delete_by_document_id"), py::tuple(), kwargs);
  });
}

void HostGraphitiStore::delete_by_chunk_id(const Json& chunk_id) {
  call_host([&] { run_blocking(store_.attr("delete_by_chunk_id"), py::make_tuple(to_python(chunk_id)), py::dict()); });
}

}  // namespace sorvane::bindings
