#pragma once
// The check of a knowledge-graph validation schema (entity type -> allowed outgoing relation
// types) before a graph indexer hands it to its extractors. The schema arrives as a host value,
// so it is described here by what the rules look at: whether each part has the right kind, its
// text, and the host's name of its type for the messages.

#include <optional>
#include <string>
#include <vector>

namespace sorvane::indexer::graph::utils {

struct SchemaRelation {
  bool is_text = true;
  std::string text;       // when is_text
  std::string type_name;  // the host's name of the item's type
};

struct SchemaEntry {
  bool key_is_text = true;
  std::string key;  // when key_is_text
  bool value_is_list = true;
  std::string value_type_name;
  std::vector<SchemaRelation> relations;  // when value_is_list
};

struct KgSchema {
  bool is_dictionary = true;
  std::vector<SchemaEntry> entries;  // in the dictionary's order
};

// Raises TypeError or ValueError at the first fault; returns when the schema is sound.
// An absent allowed list is not checked; an empty one is.
void validate_kg_schema(const KgSchema& schema, const std::optional<std::vector<std::string>>& allowed_entity_types,
                        const std::optional<std::vector<std::string>>& allowed_relation_types);

// Distinct names sorted by code point, each quoted, in square brackets: "['A', 'B']".
std::string format_name_list(std::vector<std::string> names);

}  // namespace sorvane::indexer::graph::utils
