#pragma once
// The metadata record of an element: three required text fields, then open extra keys in the
// order they were first set.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/json_values.hpp"

namespace sorvane::model {

// Source types, in declaration order.
inline constexpr std::string_view PDF = "pdf";
inline constexpr std::string_view DOCX = "docx";
inline constexpr std::string_view XLSX = "xlsx";
inline constexpr std::string_view PPTX = "pptx";
inline constexpr std::string_view CSV = "csv";
inline constexpr std::string_view TXT = "txt";
inline constexpr std::string_view HTML = "html";
inline constexpr std::string_view AUDIO = "audio";
inline constexpr std::string_view IMAGE = "image";
inline constexpr std::string_view VIDEO = "video";
inline constexpr std::string_view GOOGLE_DOCS = "google_docs";
inline constexpr std::string_view VANTIRO = "vantiro";

class ElementMetadata {
 public:
  // Room is made for `extra_keys` keys beyond the fields: a record built key by key is then not
  // moved to a larger block as it grows.
  ElementMetadata(std::string source, std::string source_type, std::string loaded_datetime, size_t extra_keys = 1);


  // Builds a record from a metadata dictionary; the declared fields must be present and text
  // (ValidationError naming each offending field), every other member becomes an extra key.
  static ElementMetadata from_json(const Json& object);
  static ElementMetadata from_json(Json&& object);

  // Makes this the record of another element, keeping its blocks where it can: the fields take
  // these texts, every extra key goes, and there is room for `extra_keys` new ones.
  void reset(std::string_view source, std::string_view source_type, std::string_view loaded_datetime,
             size_t extra_keys);
  // Makes this the record of another element with the same extra keys: the fields take these
  // texts and every extra key keeps its place and value, for the caller to set again in place
  // (`extra_value`), so that a recycled record frees and allocates nothing for them.
  void reset_fields(std::string_view source, std::string_view source_type, std::string_view loaded_datetime);
  // The extra keys (beyond the fields) in order, and each one's value.
  size_t extra_count() const;
  const std::string& extra_key(size_t index) const;
  Json& extra_value(size_t index);

  // A copy with room for `extra_keys` more keys.
  ElementMetadata copy_with_room(size_t extra_keys) const;

  const std::string& source() const;
  const std::string& source_type() const;
  const std::string& loaded_datetime() const;

  bool contains(const std::string& key) const { return data_.contains(key); }
  // The value under `key`, or nullptr when the record has no such key.
  const Json* find(const std::string& key) const;
  // Sets a field or an extra key; a new key goes after every key set before it. The declared
  // fields only take text (TypeError otherwise).
  void set(const std::string& key, Json value);

  // The dictionary form: the three fields first, then the extra keys in order.
  const Json& model_dump() const& { return data_; }
  Json model_dump() && { return std::move(data_); }

  bool operator==(const ElementMetadata& other) const { return data_ == other.data_; }

 private:
  explicit ElementMetadata(Json data) : data_(std::move(data)) {}
  Json data_;
};

}  // namespace sorvane::model
