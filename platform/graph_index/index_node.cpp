/*
 * Converts index nodes, whose triplets arrive as loosely shaped JSON, into typed chunks and
 * triplets and writes them to a property graph store. Values of the wrong kind raise TypeError and
 * lists of the wrong length ValueError.
 */
#include "platform/graph_index/index_node.hpp"

#include <utility>

#include "base/errors.hpp"
#include "base/json_values.hpp"

namespace sorvane::platform::graph_index {

namespace {

std::string text_of(const Json& value, const char* what) {
  if (!value.is_string()) throw TypeError(std::string(what) + " must be text, not " + display_text(value));
  return value.get<std::string>();
}

// Accepts both spellings of an entity: "Oslo" and ["Oslo", null] give the name with an empty type,
// ["Oslo", "City"] gives both.
Entity entity_from(const Json& value) {
  if (value.is_string()) return {value.get<std::string>(), ""};
  if (!value.is_array())
    throw TypeError("An entity is a name or a (name, type) pair, not " + display_text(value));
  if (value.size() != 2) throw ValueError("An entity is a name or a (name, type) pair");
  return {text_of(value[0], "An entity name"), value[1].is_null() ? std::string() : text_of(value[1], "An entity type")};
}

}  // namespace

ChunkNode IndexNode::chunk() const {
  ChunkNode out;
  out.id = id;
  out.text = text;
  out.metadata = metadata;
  // Without a value the chunk keeps the default of its own field.
  if (ref_doc_id) out.document_id = *ref_doc_id;
  if (embedding) out.embedding = *embedding;
  return out;
}

std::vector<Triplet> IndexNode::read_triplets() const {
  std::vector<Triplet> out;
  if (!triplets.is_array()) throw TypeError("The triplets are a list, not " + display_text(triplets));
  for (const auto& triplet : triplets) {
    if (!triplet.is_array())
      throw TypeError("A triplet is (subject, relation, object), not " + display_text(triplet));
    if (triplet.size() != 3) throw ValueError("A triplet is (subject, relation, object)");
    out.push_back({entity_from(triplet[0]), text_of(triplet[1], "A relation"), entity_from(triplet[2])});
  }
  return out;
}

void IndexNode::upsert(PropertyGraphStore& store, const std::vector<IndexNode>& nodes) {
  std::vector<std::pair<ChunkNode, std::vector<Triplet>>> rows;
  rows.reserve(nodes.size());
  // Every node is converted before the first write, so a malformed triplet in the last node throws
  // while the store is still untouched.
  for (const auto& node : nodes) rows.emplace_back(node.chunk(), node.read_triplets());
  for (const auto& [chunk, triplets] : rows) store.upsert(chunk, triplets);
}

}  // namespace sorvane::platform::graph_index
