/*
 * Checks a schema in two passes and throws at the first fault. The first pass looks at the shape
 * (dictionary, not empty, text keys, lists of text), and the second compares names with the
 * allowed lists the caller gave. The second pass reads keys and relation texts without testing
 * their kind again, so it must stay after the first. Names outside a list are gathered before
 * throwing, so one message shows them all.
 */
#include "sorvane/indexer/graph/utils/schema_validator.hpp"

#include <algorithm>
#include <set>

#include "base/errors.hpp"
#include "base/python_text.hpp"

namespace sorvane::indexer::graph::utils {

std::string format_name_list(std::vector<std::string> names) {
  // Byte order of UTF-8 text is code point order.
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring equals, so the sort must come first: B, A, B becomes A, B, B
  // and then A, B.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += sorvane::base::quoted_literal(names[i]);
  }
  return out + "]";
}

namespace {

std::vector<std::string> outside(const std::vector<std::string>& used, const std::vector<std::string>& allowed) {
  // Keeps the order and the repeats of `used`; format_name_list removes the repeats when the
  // message is built.
  const std::set<std::string> allowed_set(allowed.begin(), allowed.end());
  std::vector<std::string> extra;
  for (const auto& name : used)
    if (!allowed_set.count(name)) extra.push_back(name);
  return extra;
}

}  // namespace

void validate_kg_schema(const KgSchema& schema, const std::optional<std::vector<std::string>>& allowed_entity_types,
                        const std::optional<std::vector<std::string>>& allowed_relation_types) {
  if (!schema.is_dictionary) throw TypeError("kg_validation_schema must be a dictionary");
  if (schema.entries.empty()) throw ValueError("kg_validation_schema cannot be empty");
  for (const auto& entry : schema.entries) {
    if (!entry.key_is_text) throw TypeError("Entity type keys must be strings");
    if (!entry.value_is_list)
      throw TypeError("Relationship values must be lists, got " + entry.value_type_name + " for entity '" + entry.key +
                      "'");
    // An empty relation list passes: the entity type then simply has no relations to check.
    for (const auto& relation : entry.relations)
      if (!relation.is_text)
        throw TypeError("Relationship types must be strings, got " + relation.type_name + " in entity '" +
                        entry.key + "'");
  }
  // An empty allowed list refuses every schema here, since at least one entry is certain by now.
  if (allowed_entity_types) {
    std::vector<std::string> keys;
    for (const auto& entry : schema.entries) keys.push_back(entry.key);
    const auto extra = outside(keys, *allowed_entity_types);
    if (!extra.empty())
      throw ValueError("kg_validation_schema contains entity types not in allowed_entity_types: " +
                       format_name_list(extra));
  }
  if (allowed_relation_types) {
    std::vector<std::string> relations;
    for (const auto& entry : schema.entries)
      for (const auto& relation : entry.relations) relations.push_back(relation.text);
    // With WORKS_AT allowed and KNOWS, WORKS_AT, KNOWS used, `extra` holds KNOWS twice and the
    // message shows ['KNOWS'].
    const auto extra = outside(relations, *allowed_relation_types);
    if (!extra.empty())
      throw ValueError("kg_validation_schema contains relation types not in allowed_relation_types: " +
                       format_name_list(extra));
  }
}

}  // namespace sorvane::indexer::graph::utils
