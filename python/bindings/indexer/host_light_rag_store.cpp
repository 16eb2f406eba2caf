/*
 * Forwards the core's LightRAG calls to a Python store by two paths. Texts go straight to the
 * blocking insert of the store's engine, while set-up, mapping and deletion go through
 * run_on_thread_loop. Answers are dropped, so only an error tells the core that a step failed.
 */
#include "indexer/host_light_rag_store.hpp"

#include "common/errors.hpp"
#include "common/json_conversion.hpp"
#include "indexer/host_coroutines.hpp"

namespace sorvane::bindings {

namespace {

py::list python_list(const std::vector<Json>& values) {
  py::list out;
  for (const auto& value : values) out.append(to_python(value));
  return out;
}

}  // namespace

void HostLightRAGStore::ensure_initialized() {
  call_host([&] { run_on_thread_loop(store_.attr("ensure_initialized"), py::tuple()); });
}

void HostLightRAGStore::insert(const std::vector<std::string>& texts, const std::vector<Json>& ids) {
  call_host([&] {
    py::list input;
    for (const auto& text : texts) input.append(utf8_to_text(text));
    // The engine is read from the store at each call, not cached. Both lists keep their order:
    // texts "a", "b" with ids 1, 2 arrive as input=["a", "b"], ids=[1, 2].
    store_.attr("instance").attr("insert")(py::arg("input") = input, py::arg("ids") = python_list(ids));
  });
}

void HostLightRAGStore::map_file_id_to_chunk_ids(const Json& file_id, const std::vector<Json>& chunk_ids) {
  call_host([&] {
    run_on_thread_loop(store_.attr("map_file_id_to_chunk_ids_using_graph"),
                       py::make_tuple(to_python(file_id), python_list(chunk_ids)));
  });
}

void HostLightRAGStore::delete_by_document_id(const Json& file_id) {
  call_host([&] { run_on_thread_loop(store_.attr("delete_by_document_id"), py::make_tuple(to_python(file_id))); });
}

// The host's name for this operation is plain "delete".
void HostLightRAGStore::delete_chunk(const Json& chunk_id) {
  call_host([&] { run_on_thread_loop(store_.attr("delete"), py::make_tuple(to_python(chunk_id))); });
}

}  // namespace sorvane::bindings
