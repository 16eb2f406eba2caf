/*
 * Keeps a metadata record as one ordered JSON object: the declared fields first, as text, then the
 * extra keys. The constructor and from_json() set up that order, and reset(), reset_fields() and
 * the extra accessors depend on it, since they reach members by position and not by key. A change
 * that puts another key in front would break them.
 */
#include "sorvane/model/element_metadata.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "sorvane/model/element_rule.hpp"

namespace sorvane::model {

namespace {
constexpr const auto& kDeclaredFields = DECLARED_METADATA_FIELDS;

bool is_declared(const std::string& key) {
  for (const char* field : kDeclaredFields)
    if (key == field) return true;
  return false;
}
}  // namespace

ElementMetadata::ElementMetadata(std::string source, std::string source_type, std::string loaded_datetime,
                                 size_t extra_keys)
    : data_(Json::object()) {
  // Room for the extras is taken now, so adding up to `extra_keys` of them later does not move the
  // members.
  data_.get_ref<Json::object_t&>().reserve(kDeclaredFields.size() + extra_keys);
  data_["source"] = std::move(source);
  data_["source_type"] = std::move(source_type);
  data_["loaded_datetime"] = std::move(loaded_datetime);
}

ElementMetadata ElementMetadata::from_json(const Json& object) { return from_json(Json(object)); }

ElementMetadata ElementMetadata::from_json(Json&& object) {
  if (!object.is_object()) throw not_a_dictionary("metadata", object);
  std::vector<FieldError> errors;
  // Goes through every field before throwing, so a record with two bad fields reports both at
  // once.
  for (const char* field : kDeclaredFields) {
    const auto it = object.find(field);
    if (it == object.end()) errors.push_back({field, "Field required", "missing"});
    else if (!it->is_string()) errors.push_back({field, "Input should be a valid string", "string_type"});
  }
  if (!errors.empty()) throw ValidationError("ElementMetadata", std::move(errors));
  Json data = Json::object();
  data.get_ref<Json::object_t&>().reserve(object.size());
  // The fields go first wherever they stood in the input: sheet_name, source, source_type,
  // loaded_datetime becomes source, source_type, loaded_datetime, sheet_name.
  for (const char* field : kDeclaredFields) data[field] = std::move(object[field]);
  // Declared keys are skipped because their values have been moved out above; copying them again
  // would put null over the fields.
  for (auto& [key, value] : object.items())
    if (!is_declared(key)) data[key] = std::move(value);
  return ElementMetadata(std::move(data));
}

void ElementMetadata::reset(std::string_view source, std::string_view source_type, std::string_view loaded_datetime,
                            size_t extra_keys) {
  // A record moved from holds nothing to keep.
  if (!data_.is_object() || data_.size() < kDeclaredFields.size()) {
    *this = ElementMetadata(std::string(source), std::string(source_type), std::string(loaded_datetime), extra_keys);
    return;
  }
  auto& members = data_.get_ref<Json::object_t&>();
  while (members.size() > kDeclaredFields.size()) members.pop_back();
  // Has no effect when the record already has the room, which lets one record be refilled many
  // times without new memory for its members.
  members.reserve(kDeclaredFields.size() + extra_keys);
  reset_fields(source, source_type, loaded_datetime);
}

void ElementMetadata::reset_fields(std::string_view source, std::string_view source_type,
                                   std::string_view loaded_datetime) {
  // With fewer members than fields there is nothing to overwrite by position, so the record is
  // built anew.
  if (!data_.is_object() || data_.size() < kDeclaredFields.size()) {
    *this = ElementMetadata(std::string(source), std::string(source_type), std::string(loaded_datetime), 0);
    return;
  }
  // The fields are the first members, always text.
  auto member = data_.get_ref<Json::object_t&>().begin();
  // The order of this list must match the order of the members. assign() writes into the existing
  // strings and can reuse their memory.
  for (const std::string_view text : {source, source_type, loaded_datetime})
    (member++)->second.get_ref<std::string&>().assign(text);
}

size_t ElementMetadata::extra_count() const {
  // A record moved from holds none.
  return data_.is_object() && data_.size() > kDeclaredFields.size() ? data_.size() - kDeclaredFields.size() : 0;
}

// `index` counts from 0 behind the fields and must be below extra_count(). With three fields,
// index 1 is the member at position 3 + 1 = 4.
const std::string& ElementMetadata::extra_key(size_t index) const {
  return (data_.get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(kDeclaredFields.size() + index))
      ->first;
}

Json& ElementMetadata::extra_value(size_t index) {
  return (data_.get_ref<Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(kDeclaredFields.size() + index))
      ->second;
}

ElementMetadata ElementMetadata::copy_with_room(size_t extra_keys) const {
  const auto& own = data_.get_ref<const Json::object_t&>();
  Json data = Json::object();
  auto& members = data.get_ref<Json::object_t&>();
  members.reserve(own.size() + extra_keys);
  // Appends without looking for the key, which is enough because the keys of the source record are
  // already distinct.
  for (const auto& [key, value] : own) members.emplace_back(key, value);
  return ElementMetadata(std::move(data));
}

// These accessors need the fields in place, so they must not be called on a record that was moved
// from.
const std::string& ElementMetadata::source() const { return data_["source"].get_ref<const std::string&>(); }
const std::string& ElementMetadata::source_type() const {
  return data_["source_type"].get_ref<const std::string&>();
}
const std::string& ElementMetadata::loaded_datetime() const {
  return data_["loaded_datetime"].get_ref<const std::string&>();
}

// The pointer leads into the record itself: a later set() with a new key may move the members and
// leave it dangling.
const Json* ElementMetadata::find(const std::string& key) const {
  const auto it = data_.find(key);
  return it == data_.end() ? nullptr : &*it;
}

void ElementMetadata::set(const std::string& key, Json value) {
  if (is_declared(key) && !value.is_string()) throw TypeError("metadata field '" + key + "' must be text");
  // A new key goes to the end, so the fields keep their places in front; an existing key keeps its
  // place and gets the new value.
  data_[key] = std::move(value);
}

}  // namespace sorvane::model
