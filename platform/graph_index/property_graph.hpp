#pragma once
// A property graph of text chunks and the entities and relations extracted from them.

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace sorvane::platform::graph_index {

struct Entity {
  std::string name;
  std::string label;  // the entity type; empty when unknown
};

struct Triplet {
  Entity subject;
  std::string relation;
  Entity object;
};

struct ChunkNode {
  std::string id;
  std::string text;
  Json metadata = Json::object();
  std::vector<double> embedding;  // empty when the graph is not embedded
  std::string document_id;        // the document the chunk came from; empty when unknown
};

class PropertyGraphStore {
 public:
  virtual ~PropertyGraphStore() = default;
  // Writes the chunk (replacing one with the same id) and the triplets found in it.
  virtual void upsert(const ChunkNode& chunk, const std::vector<Triplet>& triplets) = 0;
  // Removes the chunks of the document (by their document id, or their metadata
  // "document_id" when they were stored without one), the relations they
  // carried, and the entities no remaining relation mentions. Answers the chunks removed.
  virtual std::size_t delete_by_document_id(const std::string& document_id) = 0;
};

// Reads triplets from a model's answer: the first JSON array in the text, whose items are
// {"subject": {"name", "type"} | text, "relation": text, "object": {"name", "type"} | text}.
// Items of another shape are skipped; an answer without a JSON array gives no triplets.
std::vector<Triplet> parse_triplets(const std::string& answer);

// The extraction prompt: asks for at most `max_triplets` triplets as a JSON array, naming the
// entity and relation types when given, and the allowed relations per entity type.
std::string extraction_prompt(const std::string& text, std::size_t max_triplets,
                              const std::optional<std::vector<std::string>>& entity_types,
                              const std::optional<std::vector<std::string>>& relation_types, const Json& schema);

// Keeps the triplets that fit: subject and object types among `entity_types` (when given),
// the relation among `relation_types` (when given), and the relation allowed for the subject's
// type by `schema` (an object of type -> relations, when not null).
std::vector<Triplet> keep_fitting(std::vector<Triplet> triplets,
                                  const std::optional<std::vector<std::string>>& entity_types,
                                  const std::optional<std::vector<std::string>>& relation_types, const Json& schema);

}  // namespace sorvane::platform::graph_index
