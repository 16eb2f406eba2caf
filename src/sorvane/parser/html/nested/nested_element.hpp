#pragma once
// The working record of the nested HTML walk: an element whose metadata stays an open mapping
// while the walk adds and removes keys, plus the number it receives when it is emitted.

#include <cstdint>
#include <string>

#include "sorvane/model/element.hpp"
#include "base/json.hpp"

namespace sorvane::parser::html::nested {

struct NestedElement {
  std::string text;
  std::string structure = std::string(model::UNCATEGORIZED_TEXT);
  Json metadata = Json::object();  // the three metadata fields, then extra keys in order
  std::int64_t element_id = 0;     // 0: not numbered yet

  // A plain element with the number stored as metadata "element_id" (in place when the key
  // exists, else last). The record itself is unchanged. ValidationError when the metadata
  // lacks a declared field.
  model::Element to_element() const;

  // Metadata helpers: a key read with a default of null, set, and removed.
  const Json* find(const std::string& key) const;
  bool has_value(const std::string& key) const;  // present and not null
  void set(const std::string& key, Json value) { metadata[key] = std::move(value); }
  void remove(const std::string& key) { metadata.erase(key); }
};

}  // namespace sorvane::parser::html::nested
