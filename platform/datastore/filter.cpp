#include "platform/datastore/vector_data_store.hpp"

#include <algorithm>
#include <cstdio>

#include "base/json_values.hpp"
#include "base/python_text.hpp"

namespace sorvane::platform::datastore {

Filter Filter::eq(std::string field, Json value) {
  Filter filter;
  filter.op = Op::Eq;
  filter.field = std::move(field);
  filter.value = std::move(value);
  return filter;
}

Filter Filter::and_(Filter left, Filter right) {
  Filter filter;
  filter.op = Op::And;
  filter.children.push_back(std::move(left));
  filter.children.push_back(std::move(right));
  return filter;
}

namespace {

const Json* lookup(const Json& record, const std::string& path) {
  const Json* current = &record;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    const std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!current->is_object()) return nullptr;
    const auto found = current->find(part);
    if (found == current->end()) return nullptr;
    current = &*found;
    if (dot == std::string::npos) return current;
    start = dot + 1;
  }
}

}  // namespace

bool Filter::matches(const Json& record) const {
  if (op == Op::And) {
    for (const auto& child : children)
      if (!child.matches(record)) return false;
    return true;
  }
  const Json* stored = lookup(record, field);
  return stored && *stored == value;
}

namespace {

// Bytes as the host writes a bytes literal: b'...', printable ASCII as it is, the rest escaped.
std::string bytes_literal(const Json::binary_t& bytes) {
  const bool has_single = std::find(bytes.begin(), bytes.end(), '\'') != bytes.end();
  const bool has_double = std::find(bytes.begin(), bytes.end(), '"') != bytes.end();
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out = "b";
  out += quote;
  for (const std::uint8_t byte : bytes) {
    if (byte == static_cast<std::uint8_t>(quote) || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out + quote;
}

// A value as the host writes it as a literal (its repr).
std::string literal(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "None";
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return base::real_literal(value.get<double>());
    case Json::value_t::string:
      return base::quoted_literal(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + literal(value[i]);
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        out += (first ? "" : ", ") + base::quoted_literal(it.key()) + ": " + literal(it.value());
        first = false;
      }
      return out + "}";
    }
    case Json::value_t::binary:
      if (is_big_integer(value)) return big_integer_digits(value);
      if (is_host_object(value)) return display_text(value);
      return bytes_literal(value.get_binary());
    default:
      return display_text(value);
  }
}

}  // namespace

std::string Filter::to_text() const {
  if (op == Op::Eq) return "eq(" + base::quoted_literal(field) + ", " + literal(value) + ")";
  std::string out = "and_(";
  for (size_t i = 0; i < children.size(); ++i) out += (i ? ", " : "") + children[i].to_text();
  return out + ")";
}

}  // namespace sorvane::platform::datastore
