/*
 * Reads a JSON object, keeps the object records of its "data" list and makes one table element
 * from each. The columns are settled once for the whole file, then every record is rendered
 * against them, both as "column: value" lines and as a two-row table in the metadata. Column
 * choice and value rendering run through common::call_step. Values are moved out of the payload
 * and later out of the rows, so the order of the steps in load matters.
 */
#include "sorvane/loader/json/vantiro_json_loader.hpp"

#include <unordered_set>

#include "base/errors.hpp"
#include "sorvane/loader/json/json_elements_loader.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/model/element.hpp"
#include "base/json_values.hpp"
#include "base/json_file.hpp"
#include "base/python_json.hpp"
#include "base/python_text.hpp"

namespace sorvane::loader::json {

namespace {

std::string kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    default: return "binary data";
  }
}

}  // namespace

// Without a schema, records with keys a, b and then b, c give the columns a, b, c. A schema is
// taken as it stands, so a key listed twice gives two columns.
std::vector<std::string> VantiroJSONLoader::_resolve_columns(const Json& rows, const Json& schema) const {
  std::vector<std::string> columns;
  if (schema.is_null()) {
    // The set only answers whether a key is new; the vector keeps the order.
    std::unordered_set<std::string> seen;
    if (!rows.is_array()) return columns;
    for (const auto& row : rows) {
      if (!row.is_object()) continue;
      for (auto it = row.begin(); it != row.end(); ++it)
        if (seen.insert(it.key()).second) columns.push_back(it.key());
    }
    return columns;
  }
  // An empty list is refused rather than read as no schema; only null means that.
  if (!schema.is_array() || schema.empty()) throw ValueError("Invalid schema: must be a non-empty list of strings");
  for (const auto& key : schema)
    if (!key.is_string() || key.get_ref<const std::string&>().empty())
      throw ValueError("Invalid schema: all keys must be non-empty strings");
  for (const auto& key : schema) columns.push_back(key.get<std::string>());
  return columns;
}

// Nested lists and objects become one JSON text, so every cell is a single string.
std::string VantiroJSONLoader::_normalize_value(const Json& value) const {
  switch (value.type()) {
    case Json::value_t::null: return "";
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::array:
    case Json::value_t::object: return base::json_text(value, base::JsonTextStyle{-1, false, true});
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return base::real_literal(value.get<double>());
    // A binary value yields text only when is_big_integer accepts it; other binary data becomes
    // empty.
    case Json::value_t::binary: return is_big_integer(value) ? big_integer_digits(value) : "";
    default: return "";
  }
}

Json VantiroJSONLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  validate_file_extension(source, {std::string(JSON)}, "Vantiro JSON Loader");
  class_logger().info("Loading Vantiro JSON from source: %s", source);
  // The file's records, and the rows taken from them, grow with the file: held so that a lack of
  // memory drops them without taking more.
  Json payload = base::read_json_file(source);

  // A find on a list would report no such member, so without this check a top-level list would
  // pass for a file without rows.
  if (!payload.is_object())
    throw AttributeError("Vantiro JSON payload must be an object with a \"data\" list, not " + kind_of(payload));
  // A missing "data" leaves this empty and is no error, while null, a number or a boolean raises
  // TypeError. List items that are not objects are dropped.
  Json rows = Json::array();
  if (const auto data = payload.find("data"); data != payload.end()) {
    if (data->is_null() || data->is_number() || data->is_boolean())
      throw TypeError("Vantiro JSON member \"data\" must be a list of records, not " + kind_of(*data));
    // A string or an object holds no records.
    if (data->is_array())
      for (auto& row : *data)
        if (row.is_object()) rows.push_back(std::move(row));
  }
  // Returns before the options are read, so a bad schema raises nothing when there are no rows.
  if (rows.empty()) {
    class_logger().info("No valid rows found in source: %s", source);
    return Json::array();
  }

  // The contains test must come first: operator[] on a const object requires the key to exist.
  const Json schema = options.is_object() && options.contains("schema") ? options["schema"] : Json();
  const std::vector<std::string> columns = common::call_step<&VantiroJSONLoader::_resolve_columns>(*this, rows, schema);
  // Built once and copied into each element, so all elements of one load carry the same time
  // stamp.
  const model::ElementMetadata base = create_base_element_metadata(metadata_source(source, options),
                                                                   std::string(model::VANTIRO));
  const Json column_row = Json(columns);

  std::vector<model::Element> elements;
  elements.reserve(rows.size());
  for (auto& row : rows) {
    Json values = Json::array();
    std::string text;
    const auto& members = row.get_ref<const Json::object_t&>();
    for (size_t i = 0; i < columns.size(); ++i) {
      // Records usually list their keys in column order: try the member at the same position
      // before searching the record.
      static const Json kMissing;  // a member the record lacks reads as null
      const Json* cell = &kMissing;
      // With columns a, b, c and a record holding a and c, a matches by position. For b, the
      // member at position 1 is c and the search fails, so the cell stays null. For c, position 2
      // is past the end and the search finds it.
      if (i < members.size() && (members.begin() + static_cast<std::ptrdiff_t>(i))->first == columns[i]) {
        cell = &(members.begin() + static_cast<std::ptrdiff_t>(i))->second;
      } else if (const auto it = row.find(columns[i]); it != row.end()) {
        cell = &*it;
      }
      // A null cell renders as empty text, so its line still appears: {"a": 1, "b": null} becomes
      // "a: 1\nb: ".
      std::string rendered = common::call_step<&VantiroJSONLoader::_normalize_value>(*this, *cell);
      if (i > 0) text += '\n';
      text += columns[i];
      text += ": ";
      text += rendered;
      // Moved only after its text has been appended above.
      values.push_back(std::move(rendered));
    }
    model::ElementMetadata metadata = base;
    const auto url = row.find("source_url");
    // Must follow the column loop: the move empties the record's member, and "source_url" may
    // itself be a column. A record without it gets null.
    metadata.set("source_url", url == row.end() ? Json() : std::move(*url));
    metadata.set("raw_table", Json::array({column_row, std::move(values)}));
    elements.emplace_back(std::move(text), std::string(model::TABLE), std::move(metadata));
  }

  // Logged before the return, which moves the elements away.
  class_logger().info("Loaded %d elements from source: %s", elements.size(), source);
  return model::Element::to_list_dict(std::move(elements));
}

}  // namespace sorvane::loader::json
