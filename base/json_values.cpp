/*
 * Classifies JSON values the way the host would and turns them into host-style text, numbers and
 * type errors. Two host kinds travel as tagged binary values, so the subtype tests near the top
 * decide most of what the later functions do with binary data. Text output runs through one scalar
 * formatter first; containers, held objects and raw bytes are handled only after it declines. The
 * walks over nested values keep heap stacks of pointers into the caller's value, which must
 * therefore stay unchanged until they return. The one piece of shared state is the function
 * pointer that supplies text for held objects.
 */
#include "base/json_values.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane {

Json big_integer(std::string_view digits) {
  return Json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), BIG_INTEGER_SUBTYPE);
}

// A subtype settles the answer without reading the payload. Untagged bytes need at least one digit
// after the optional sign: "-12" passes, while "-" and an empty payload do not.
bool is_big_integer(const Json& value) {
  if (!value.is_binary()) return false;
  const auto& bytes = value.get_binary();
  if (bytes.has_subtype()) return bytes.subtype() == BIG_INTEGER_SUBTYPE;
  const size_t start = !bytes.empty() && bytes[0] == '-' ? 1 : 0;
  return bytes.size() > start && std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end(),
                                             [](std::uint8_t c) { return c >= '0' && c <= '9'; });
}

std::string big_integer_digits(const Json& value) {
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

bool is_host_object(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == HOST_OBJECT_SUBTYPE;
}

std::string host_object_type_name(const Json& value) {
  const auto& bytes = value.get_binary();
  // A payload no longer than the handle has no name after it; 20 bytes would give a name of 4
  // characters.
  if (bytes.size() <= HOST_OBJECT_HANDLE_SIZE) return "object";
  return std::string(bytes.begin() + HOST_OBJECT_HANDLE_SIZE, bytes.end());
}

void require_json_form(const Json& value, std::string_view name) {
  std::vector<std::pair<const Json*, std::string>> pending{{&value, std::string(name)}};
  while (!pending.empty()) {
    // The entry is moved out before the pop, because the pushes below may reallocate the vector
    // and would invalidate a reference into it.
    auto [current, path] = std::move(pending.back());
    pending.pop_back();
    if (current->is_binary() && !is_big_integer(*current)) {
      const auto& bytes = current->get_binary();
      // Untagged bytes are themselves the type name to report, so a payload of "UUID" reads
      // "Object of type UUID"; tagged ones have their name looked up.
      const std::string type = bytes.has_subtype() ? host_type_name(*current) : std::string(bytes.begin(), bytes.end());
      throw TypeError("Object of type " + type + " in " + path + " is not JSON serializable");
    }
    // Pushed last member first, so that the first one found is the first in order.
    if (current->is_object()) {
      const auto& members = current->get_ref<const Json::object_t&>();
      // Only containers and binary values can fail the check, so other members are skipped and no
      // path string is built for them.
      for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->second.is_structured() || it->second.is_binary())
          pending.emplace_back(&it->second, path + "[" + base::quoted_literal(it->first) + "]");
    } else if (current->is_array()) {
      // The test runs before the decrement, so the unsigned index visits 2, 1, 0 for three items
      // and an empty array is never entered.
      for (size_t i = current->size(); i-- > 0;)
        if ((*current)[i].is_structured() || (*current)[i].is_binary())
          pending.emplace_back(&(*current)[i], path + "[" + std::to_string(i) + "]");
    }
  }
}

bool is_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    // NaN compares unequal to zero and so counts as true, while -0.0 counts as false.
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    // Json::empty() is false for every string, the empty one included: test the text itself.
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    case Json::value_t::binary:
      // Any subtype makes the value true whatever its payload; only untagged bytes are judged by
      // their length.
      if (value.get_binary().has_subtype()) return true;
      return !value.get_binary().empty();
    default: return true;
  }
}

std::string host_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    default:
      if (is_host_object(value)) return host_object_type_name(value);
      if (value.get_binary().has_subtype() && value.get_binary().subtype() == BIG_INTEGER_SUBTYPE) return "int";
      return "bytes";
  }
}

TypeError not_a_dictionary(std::string_view what, const Json& value) {
  const char* wanted = is_host_object(value) ? " must be a dictionary with str keys, not " : " must be a dictionary, not ";
  return TypeError(std::string(what) + wanted + host_type_name(value));
}

namespace {

// Null until a function is installed. The release store and the acquire load pair up, so a thread
// that sees the pointer also sees what was written before it was set.
std::atomic<HostObjectText> host_object_text{nullptr};

// Falls back to the type name in angle brackets both when no function is installed and when the
// installed one returns nullopt.
std::string held_object_text(const Json& value, bool repr) {
  if (const HostObjectText text = host_object_text.load(std::memory_order_acquire))
    if (std::optional<std::string> shown = text(value, repr)) return std::move(*shown);
  return "<" + host_object_type_name(value) + " object>";
}

// A scalar as the host's str() and repr() both show it; nullopt for text and containers.
std::optional<std::string> scalar_literal(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_float: return base::real_literal(value.get<double>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return value.dump();
    default:
      // Untagged bytes made only of digits also match here, so callers that try this function
      // first show them as a number and not as a bytes literal.
      if (is_big_integer(value)) return big_integer_digits(value);
      return std::nullopt;
  }
}

// bytes as the host's repr() writes them.
std::string bytes_literal(const std::vector<std::uint8_t>& bytes) {
  // Single quotes are used unless the bytes hold a single quote and no double one: it's becomes
  // b"it's". With both present, single quotes stay and the inner ones are escaped below.
  const bool single = std::find(bytes.begin(), bytes.end(), '\'') == bytes.end() ||
                      std::find(bytes.begin(), bytes.end(), '"') != bytes.end();
  const char quote = single ? '\'' : '"';
  std::string out = std::string("b") + quote;
  static constexpr char HEX[] = "0123456789abcdef";
  for (const std::uint8_t byte : bytes) {
    if (byte == '\\' || byte == static_cast<std::uint8_t>(quote)) out += {'\\', static_cast<char>(byte)};
    else if (byte == '\t') out += "\\t";
    else if (byte == '\n') out += "\\n";
    else if (byte == '\r') out += "\\r";
    else if (byte < 0x20 || byte >= 0x7f) out += {'\\', 'x', HEX[byte >> 4], HEX[byte & 15]};
    else out += static_cast<char>(byte);
  }
  return out + quote;
}

}  // namespace

void set_host_object_text(HostObjectText text) { host_object_text.store(text, std::memory_order_release); }

// Containers come out as JSON text here, where host_str gives their repr: a list holding true
// shows as [true] here and as [True] there.
std::string display_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (auto literal = scalar_literal(value)) return std::move(*literal);
  if (is_host_object(value)) return held_object_text(value, false);
  return value.dump();
}

// Only a top-level text or held object takes its str() form; inside a container both go through
// host_repr, so the text a stays bare but a list of it gives ['a'].
std::string host_str(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (is_host_object(value)) return held_object_text(value, false);
  return host_repr(value);
}

std::string host_repr(const Json& value) {
  // Containers are written with a stack of their own, so any depth is safe: each entry is a
  // container being written and how far it has come.
  std::string out;
  std::vector<std::pair<const Json*, size_t>> stack;
  // Scalars and texts are written whole, but a container only gets its opening bracket and a stack
  // entry; the loop below writes its members and closing bracket. An empty container thus closes
  // on its first turn.
  auto write = [&](const Json& item) {
    if (item.is_string()) {
      out += base::quoted_literal(item.get_ref<const std::string&>());
    } else if (auto literal = scalar_literal(item)) {
      out += *literal;
    } else if (item.is_array() || item.is_object()) {
      out += item.is_array() ? '[' : '{';
      stack.emplace_back(&item, 0);
    } else if (is_host_object(item)) {
      out += held_object_text(item, true);
    } else {
      out += bytes_literal(item.get_binary());
    }
  };
  write(value);
  while (!stack.empty()) {
    auto& [container, position] = stack.back();
    if (position == container->size()) {
      out += container->is_array() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (position > 0) out += ", ";
    // The position advances before the member is written, since that write may push and move the
    // stack's entries. When the inner container is finished, the outer one resumes at its next
    // member.
    const size_t at = position++;
    if (container->is_array()) {
      write((*container)[at]);
    } else {
      const auto& member = *(container->get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(at));
      out += base::quoted_literal(member.first) + ": ";
      write(member.second);  // may push: `container` and `position` are not used after this
    }
  }
  return out;
}

std::optional<std::int64_t> saturated_integer(const Json& value) {
  // Unsigned values are tested first because is_number_integer also accepts them, and reading
  // 9223372036854775808 as signed would lose its value; here it becomes the signed maximum.
  if (value.is_number_unsigned()) {
    const std::uint64_t number = value.get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (is_big_integer(value)) {
    const auto& bytes = value.get_binary();
    // Only the sign is looked at, as the digits are taken to lie beyond 64 bits:
    // -99999999999999999999 gives the minimum.
    return !bytes.empty() && bytes[0] == '-' ? std::numeric_limits<std::int64_t>::min()
                                             : std::numeric_limits<std::int64_t>::max();
  }
  return std::nullopt;
}

std::optional<double> real_number(const Json& value) {
  // Booleans are not numbers to this test and end as nullopt. Integers above 2^53 may be rounded
  // to the nearest double.
  if (value.is_number()) return value.get<double>();
  // strtod gives the nearest real, and an infinity of the sign beyond the range.
  if (is_big_integer(value)) return std::strtod(big_integer_digits(value).c_str(), nullptr);
  return std::nullopt;
}

bool texts_are_utf8(const Json& root) {
  // The visiting order is free, as one bad text anywhere settles the result. Member names are
  // checked when their object is opened, their values when popped; binary payloads are not
  // examined.
  std::vector<const Json*> pending{&root};
  while (!pending.empty()) {
    const Json& value = *pending.back();
    pending.pop_back();
    if (value.is_string()) {
      if (!base::is_utf8(value.get_ref<const std::string&>())) return false;
    } else if (value.is_object()) {
      for (const auto& member : value.items()) {
        if (!base::is_utf8(member.key())) return false;
        pending.push_back(&member.value());
      }
    } else if (value.is_array()) {
      for (const auto& item : value) pending.push_back(&item);
    }
  }
  return true;
}

}  // namespace sorvane
