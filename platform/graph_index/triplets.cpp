/*
 * Builds the extraction prompt, reads the model's answer back into triplets and filters them by
 * type and schema. The prompt only asks for the shape and the types; parse_triplets checks the
 * shape and keep_fitting the types, so both are needed where the limits must hold. An entity given
 * without a type carries an empty label through all of this.
 */
#include <algorithm>

#include "platform/graph_index/property_graph.hpp"

namespace sorvane::platform::graph_index {

namespace {

// Accepts a bare name or an object with a name. A missing or non-text type leaves the label empty
// and keeps the entity, while a missing, non-text or empty name gives nullopt.
std::optional<Entity> entity_of(const Json& value) {
  if (value.is_string()) {
    if (value.get_ref<const std::string&>().empty()) return std::nullopt;
    return Entity{value.get<std::string>(), ""};
  }
  if (!value.is_object() || !value.contains("name") || !value["name"].is_string()) return std::nullopt;
  Entity entity{value["name"].get<std::string>(), ""};
  if (value.contains("type") && value["type"].is_string()) entity.label = value["type"].get<std::string>();
  if (entity.name.empty()) return std::nullopt;
  return entity;
}

// No list lets every name pass; a list that is present but empty lets none pass.
bool among(const std::optional<std::vector<std::string>>& names, const std::string& name) {
  return !names || std::find(names->begin(), names->end(), name) != names->end();
}

}  // namespace

std::vector<Triplet> parse_triplets(const std::string& answer) {
  // Models wrap JSON in prose or code fences: try the first few '[' against the last few ']'
  // (bounded, so a text full of brackets costs little).
  constexpr int kTries = 8;
  int starts = 0;
  for (size_t start = answer.find('['); start != std::string::npos && starts < kTries;
       start = answer.find('[', start + 1), ++starts) {
    int ends = 0;
    // For each start the longest stretch is tried first. In "Here: [{...}] (see [note])" the
    // stretch to the last bracket does not parse, and the next one to the left gives the array. At
    // most 8 times 8, or 64, stretches are parsed.
    for (size_t end = answer.rfind(']'); end != std::string::npos && end > start && ends < kTries;
         end = end == 0 ? std::string::npos : answer.rfind(']', end - 1), ++ends) {
      // With exceptions off, a failed parse gives a discarded value and the loop moves on to the
      // previous closing bracket.
      Json value = Json::parse(answer.substr(start, end - start + 1), nullptr, false);
      if (value.is_discarded() || !value.is_array()) continue;
      std::vector<Triplet> triplets;
      for (const auto& item : value) {
        if (!item.is_object() || !item.contains("relation") || !item["relation"].is_string()) continue;
        // A missing subject or object becomes null here, which entity_of turns into nullopt, so
        // the item is skipped below.
        const auto subject = entity_of(item.value("subject", Json()));
        const auto object = entity_of(item.value("object", Json()));
        const std::string relation = item["relation"].get<std::string>();
        if (!subject || !object || relation.empty()) continue;
        triplets.push_back({*subject, relation, *object});
      }
      // The first stretch that parses as an array settles the result, even when none of its items
      // could be used.
      return triplets;
    }
  }
  return {};
}

std::string extraction_prompt(const std::string& text, std::size_t max_triplets,
                              const std::optional<std::vector<std::string>>& entity_types,
                              const std::optional<std::vector<std::string>>& relation_types, const Json& schema) {
  std::string prompt =
      "Extract up to " + std::to_string(max_triplets) +
      " knowledge triplets from the text below. Answer with a JSON array only; each item is "
      "{\"subject\": {\"name\": ..., \"type\": ...}, \"relation\": ..., \"object\": {\"name\": ..., \"type\": ...}}.\n";
  // A list that is present but empty still adds its line, as [], while an absent one adds nothing.
  if (entity_types) prompt += "Entity types: " + Json(*entity_types).dump() + "\n";
  if (relation_types) prompt += "Relation types: " + Json(*relation_types).dump() + "\n";
  if (schema.is_object() && !schema.empty()) prompt += "Relations allowed per entity type: " + schema.dump() + "\n";
  return prompt + "Text:\n" + text;
}

std::vector<Triplet> keep_fitting(std::vector<Triplet> triplets,
                                  const std::optional<std::vector<std::string>>& entity_types,
                                  const std::optional<std::vector<std::string>>& relation_types, const Json& schema) {
  std::vector<Triplet> kept;
  for (auto& triplet : triplets) {
    // An entity without a type has the label "", so it fails here whenever entity types are given
    // and "" is not among them.
    if (!among(entity_types, triplet.subject.label) || !among(entity_types, triplet.object.label)) continue;
    if (!among(relation_types, triplet.relation)) continue;
    // Only the subject's type is looked up. With {"Person": ["WORKS_AT"]}, a Person with WORKS_AT
    // is kept, a Person with KNOWS is dropped, and so is any subject of a type that is not a key.
    if (schema.is_object()) {
      const auto allowed = schema.find(triplet.subject.label);
      if (allowed == schema.end() || !allowed->is_array()) continue;
      if (std::find(allowed->begin(), allowed->end(), Json(triplet.relation)) == allowed->end()) continue;
    }
    kept.push_back(std::move(triplet));
  }
  return kept;
}

}  // namespace sorvane::platform::graph_index
