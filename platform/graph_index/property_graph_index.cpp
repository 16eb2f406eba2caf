/*
 * Runs a node list through extraction, embedding and writing, all by calls on Parts. The list is
 * passed along as an opaque value, and the write comes last, so an error in an earlier step keeps
 * it from happening.
 */
#include "platform/graph_index/property_graph_index.hpp"

#include <utility>

#include "base/errors.hpp"

namespace sorvane::platform::graph_index {

void PropertyGraphIndex::insert_nodes(Parts& parts, const Json& nodes) const {
  Json current = nodes;
  // Each extractor sees the list its predecessor answered, or the unchanged one after a nullopt.
  for (std::size_t i = 0; i < parts.extractor_count(); ++i)
    if (auto answer = parts.run_extractor(i, current)) current = std::move(*answer);
  const std::size_t count = embed_kg_nodes_ && parts.has_embed_model() ? parts.node_count(current) : 0;
  if (count > 0) {
    std::vector<Json> texts;
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) texts.push_back(parts.node_text(current, i));
    const std::vector<Json> vectors = parts.embed(texts);
    if (vectors.size() != count) throw ValueError("The embedding model answered a wrong number of vectors");
    for (std::size_t i = 0; i < count; ++i) parts.set_node_embedding(current, i, vectors[i]);
  }
  parts.upsert_nodes(current);
}

}  // namespace sorvane::platform::graph_index
