/*
 * Turns the steps of a property graph index into Python calls, with Json handles standing for
 * Python objects. handle_of makes a handle and HeldObjects::find resolves it later, so a node list
 * can pass from one extractor to the next and on to upsert_nodes unconverted. Embedding goes
 * through node_text, embed and set_node_embedding, matched by position.
 */
#include "indexer/host_graph_index_parts.hpp"

#include "common/errors.hpp"
#include "common/held_objects.hpp"
#include "platform_stores.hpp"

namespace sorvane::bindings {

Json HostGraphIndexParts::handle_of(py::handle object) {
  auto handle = HeldObjects::hold(object);
  if (!handle) throw std::logic_error("a graph index's nodes cross only inside a HeldObjects scope");
  return std::move(*handle);
}

std::size_t HostGraphIndexParts::extractor_count() const { return extractors_.size(); }

std::optional<Json> HostGraphIndexParts::run_extractor(std::size_t index, const Json& nodes) {
  return call_host([&]() -> std::optional<Json> {
    py::object answer = extractors_[index](HeldObjects::find(nodes));
    // None and an empty list stay apart: None gives nullopt, while an empty list gives a handle
    // whose node_count is 0. py::list makes a new list, draining a generator if need be, but its
    // nodes are the same objects.
    if (answer.is_none()) return std::nullopt;
    return handle_of(py::list(answer));
  });
}

std::size_t HostGraphIndexParts::node_count(const Json& nodes) {
  return call_host([&] { return py::len(HeldObjects::find(nodes)); });
}

Json HostGraphIndexParts::node_text(const Json& nodes, std::size_t index) {
  return call_host([&] { return handle_of(HeldObjects::find(nodes)[py::int_(index)].attr("text")); });
}

void HostGraphIndexParts::set_node_embedding(const Json& nodes, std::size_t index, const Json& vector) {
  call_host([&] { HeldObjects::find(nodes)[py::int_(index)].attr("embedding") = HeldObjects::find(vector); });
}

// One model call takes the whole batch. Handles follow the order of the model's answer: out[1] is
// its second vector.
std::vector<Json> HostGraphIndexParts::embed(const std::vector<Json>& texts) {
  return call_host([&] {
    py::list host_texts;
    for (const auto& text : texts) host_texts.append(HeldObjects::find(text));
    py::list vectors(run_sync(embed_model_.attr("invoke"), py::make_tuple(host_texts), py::dict()));
    std::vector<Json> out;
    out.reserve(vectors.size());
    for (py::handle vector : vectors) out.push_back(handle_of(vector));
    return out;
  });
}

void HostGraphIndexParts::upsert_nodes(const Json& nodes) {
  call_host([&] { run_sync(store_.attr("upsert_nodes"), py::make_tuple(HeldObjects::find(nodes)), py::dict()); });
}

}  // namespace sorvane::bindings
