#pragma once
// The rule for an element dictionary the element model takes as it is: "text" a string,
// "structure" absent or a string, "metadata" a dictionary whose declared fields are strings.
// It is written once for every form a dictionary comes in (the core's Json, a host's own
// objects read where they are); Element::from_dict decides by it and says what is wrong with a
// dictionary it refuses.

#include <array>
#include <cstddef>

#include "base/json.hpp"

namespace sorvane::model {

// The fields every metadata record has, always text, first in every record.
inline constexpr std::array<const char*, 3> DECLARED_METADATA_FIELDS = {"source", "source_type", "loaded_datetime"};

// The keys of an element dictionary.
enum class ElementKey { kText, kStructure, kMetadata };

// The values an element dictionary holds under its keys; all null when the rule refuses it.
template <class Value>
struct ElementParts {
  Value text{};
  Value structure{};  // null when absent
  Value metadata{};
  explicit operator bool() const { return text != Value{}; }
};

// `form` reads the dictionaries of one kind, whose values it hands as `Value` (null: absent):
//   bool is_dictionary(Value)                     a dictionary whose keys are all strings
//   bool is_text(Value)                           a string
//   Value value(Value element, ElementKey)        the element's value under the key
//   Value declared_field(Value metadata, size_t)  the metadata's declared field of that index
template <class Form, class Value>
ElementParts<Value> plain_element_parts(const Form& form, Value element) {
  if (!form.is_dictionary(element)) return {};
  const Value text = form.value(element, ElementKey::kText);
  const Value structure = form.value(element, ElementKey::kStructure);
  const Value metadata = form.value(element, ElementKey::kMetadata);
  if (!text || !form.is_text(text) || (structure && !form.is_text(structure)) || !metadata ||
      !form.is_dictionary(metadata))
    return {};
  for (size_t field = 0; field < DECLARED_METADATA_FIELDS.size(); ++field) {
    const Value declared = form.declared_field(metadata, field);
    if (!declared || !form.is_text(declared)) return {};
  }
  return {text, structure, metadata};
}

// Json values: `Value` is a pointer to a (const or changeable) Json.
template <class Value>
struct JsonElementForm {
  static bool is_dictionary(Value value) { return value->is_object(); }
  static bool is_text(Value value) { return value->is_string(); }
  static Value value(Value element, ElementKey key) {
    static constexpr const char* kNames[] = {"text", "structure", "metadata"};
    return find(element, kNames[static_cast<size_t>(key)]);
  }
  static Value declared_field(Value metadata, size_t field) { return find(metadata, DECLARED_METADATA_FIELDS[field]); }

 private:
  static Value find(Value object, const char* key) {
    const auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
  }
};

inline ElementParts<const Json*> plain_element_parts(const Json& element) {
  return plain_element_parts(JsonElementForm<const Json*>{}, &element);
}
inline ElementParts<Json*> plain_element_parts(Json& element) {
  return plain_element_parts(JsonElementForm<Json*>{}, &element);
}

}  // namespace sorvane::model
