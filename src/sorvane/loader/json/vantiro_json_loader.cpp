#include "sorvane/loader/json/vantiro_json_loader.hpp"

#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "sorvane/errors.hpp"
#include "sorvane/loader/json/json_elements_loader.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/utils/json_file.hpp"
#include "sorvane/utils/python_text.hpp"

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

// A string in JSON quoting: quote, backslash and control characters escaped (\uXXXX in lower
// case hex where no short form exists); everything else, non-ASCII included, as it is.
void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (std::isnan(number)) out += "NaN";
      else if (std::isinf(number)) out += number < 0 ? "-Infinity" : "Infinity";
      else out += utils::real_literal(number);
      break;
    }
    case Json::value_t::string: append_quoted(out, value.get_ref<const std::string&>()); break;
    default: out += "null"; break;  // binary values never come out of the JSON reader
  }
}

// Compact JSON text of a list or object, walked with an explicit stack so that no nesting
// depth can exhaust the call stack.
std::string json_text(const Json& root) {
  struct Frame {
    const Json* container;
    size_t next;
  };
  std::string out;
  std::vector<Frame> stack;
  const auto open = [&](const Json& value) {
    if (value.is_array() || value.is_object()) {
      out += value.is_array() ? '[' : '{';
      stack.push_back({&value, 0});
    } else {
      append_scalar(out, value);
    }
  };
  open(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Json& container = *frame.container;
    if (frame.next == container.size()) {
      out += container.is_array() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (frame.next > 0) out += ", ";
    const size_t index = frame.next++;
    if (container.is_array()) {
      open(container[index]);  // may invalidate `frame`
    } else {
      const auto& member = *(container.get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(index));
      append_quoted(out, member.first);
      out += ": ";
      open(member.second);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> VantiroJSONLoader::_resolve_columns(const Json& rows, const Json& schema) {
  std::vector<std::string> columns;
  if (schema.is_null()) {
    std::unordered_set<std::string> seen;
    if (!rows.is_array()) return columns;
    for (const auto& row : rows) {
      if (!row.is_object()) continue;
      for (auto it = row.begin(); it != row.end(); ++it)
        if (seen.insert(it.key()).second) columns.push_back(it.key());
    }
    return columns;
  }
  if (!schema.is_array() || schema.empty()) throw ValueError("Invalid schema: must be a non-empty list of strings");
  for (const auto& key : schema)
    if (!key.is_string() || key.get_ref<const std::string&>().empty())
      throw ValueError("Invalid schema: all keys must be non-empty strings");
  for (const auto& key : schema) columns.push_back(key.get<std::string>());
  return columns;
}

std::string VantiroJSONLoader::_normalize_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "";
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::array:
    case Json::value_t::object: return json_text(value);
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return utils::real_literal(value.get<double>());
    default: return "";
  }
}

Json VantiroJSONLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  validate_file_extension(source, {std::string(JSON)}, "Vantiro JSON Loader");
  logger_.info("Loading Vantiro JSON from source: %s", source);
  Json payload = utils::read_json_file(source);

  if (!payload.is_object())
    throw AttributeError("Vantiro JSON payload must be an object with a \"data\" list, not " + kind_of(payload));
  Json rows = Json::array();
  if (const auto data = payload.find("data"); data != payload.end()) {
    if (data->is_null() || data->is_number() || data->is_boolean())
      throw TypeError("Vantiro JSON member \"data\" must be a list of records, not " + kind_of(*data));
    // A string or an object holds no records.
    if (data->is_array())
      for (auto& row : *data)
        if (row.is_object()) rows.push_back(std::move(row));
  }
  if (rows.empty()) {
    logger_.info("No valid rows found in source: %s", source);
    return Json::array();
  }

  const Json schema = options.is_object() && options.contains("schema") ? options["schema"] : Json();
  const std::vector<std::string> columns = _resolve_columns(rows, schema);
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
      const Json* cell = nullptr;
      if (i < members.size() && (members.begin() + static_cast<std::ptrdiff_t>(i))->first == columns[i]) {
        cell = &(members.begin() + static_cast<std::ptrdiff_t>(i))->second;
      } else if (const auto it = row.find(columns[i]); it != row.end()) {
        cell = &*it;
      }
      std::string rendered = cell ? _normalize_value(*cell) : std::string();
      if (i > 0) text += '\n';
      text += columns[i];
      text += ": ";
      text += rendered;
      values.push_back(std::move(rendered));
    }
    model::ElementMetadata metadata = base;
    const auto url = row.find("source_url");
    metadata.set("source_url", url == row.end() ? Json() : std::move(*url));
    metadata.set("raw_table", Json::array({column_row, std::move(values)}));
    elements.emplace_back(std::move(text), std::string(model::TABLE), std::move(metadata));
  }

  logger_.info("Loaded %d elements from source: %s", elements.size(), source);
  return model::Element::to_list_dict(std::move(elements));
}

}  // namespace sorvane::loader::json
