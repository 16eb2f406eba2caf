/*
 * Reads JSON text into a Json tree through parser events and writes such a tree back as ASCII JSON
 * text. Reader and writer share one convention: a binary value holds the digits of an integer too
 * wide for 64 bits, and the writer copies those bytes out unquoted. Text that the event parser
 * refuses is handed to parse_json_text, which is called for the error it raises.
 */
#include "sorvane/utils/python_json.hpp"

#include <cmath>
#include <vector>

#include "sorvane/errors.hpp"
#include "sorvane/utils/json_file.hpp"
#include "sorvane/utils/python_text.hpp"

namespace sorvane::utils {

namespace {

// Builds the tree event by event so that huge integers and repeated keys keep the host's
// meaning (nlohmann would turn the first into a double and keep the last place of the second).
class ExactBuilder : public nlohmann::json_sax<Json> {
 public:
  Json root;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  // An integer that fits neither 64-bit type also arrives here, already rounded to a double, so
  // the raw token decides: 18446744073709551616 has no '.', 'e' or 'E' and keeps its 20 digits,
  // while 2.0 and 1e3 stay reals.
  bool number_float(number_float_t value, const string_t& raw) override {
    if (raw.find_first_of(".eE") == string_t::npos) {
      // An integer too wide for 64 bits: keep its digits.
      Json digits = Json::binary(std::vector<std::uint8_t>(raw.begin(), raw.end()));
      return put(std::move(digits));
    }
    return put(Json(value));
  }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) override {
    enter();
    return put_container(Json::object());
  }
  bool key(string_t& value) override {
    // Held until the value arrives, when place reads it. A nested container gets its own entry, so
    // its keys do not disturb this one.
    keys_.back() = std::move(value);
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override {
    enter();
    return put_container(Json::array());
  }
  bool end_array() override { return leave(); }
  // Returning false ends sax_parse with false, which sends parse_json_exact to its error path.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Runs before the new container is placed, so MAX_JSON_DEPTH open containers are accepted and
  // the next opening bracket throws.
  void enter() {
    if (stack_.size() >= MAX_JSON_DEPTH)
      throw ValueError("JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  }
  // Stores the value as the root, at the end of the open array or under the pending key of the
  // open object, and returns its address. That address can stay on the stack because a parent
  // receives nothing more until its open child is popped; a later push_back may move only finished
  // children.
  Json* place(Json&& value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // In {"a":1,"b":2,"a":3} the last value overwrites the slot of the first, so "a" is 3 and
    // still comes before "b".
    Json& slot = parent[keys_.back()];  // a repeated key keeps its first place
    slot = std::move(value);
    return &slot;
  }
  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }
  bool put_container(Json&& value) {
    // The container must be placed while its parent is still on top of the stack. After that both
    // stacks grow together, with an unused key entry for an array, so keys_.back() belongs to
    // stack_.back().
    Json* slot = place(std::move(value));
    stack_.push_back(slot);
    keys_.emplace_back();
    return true;
  }
  bool leave() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  std::vector<Json*> stack_;
  std::vector<std::string> keys_;
};

// Appends the text as a quoted ASCII string: plain runs are copied whole, and whatever stops a run
// is escaped one character at a time.
void write_string(std::string& out, const std::string& text) {
  static const char* hex = "0123456789abcdef";
  auto escape_unit = [&](unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 15];
  };
  out += '"';
  for (size_t i = 0; i < text.size();) {
    // Copy runs of characters that need no escape at once.
    size_t plain = i;
    while (plain < text.size()) {
      const unsigned char p = static_cast<unsigned char>(text[plain]);
      if (p < 0x20 || p >= 0x7f || p == '"' || p == '\\') break;
      ++plain;
    }
    if (plain > i) {
      out.append(text, i, plain - i);
      i = plain;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || c == 0x7f) escape_unit(c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // Strings in a Json are valid UTF-8 (the parser checks), so the sequence lengths hold.
    unsigned code = 0;
    size_t length = 1;
    if ((c & 0xe0) == 0xc0) code = c & 0x1f, length = 2;
    else if ((c & 0xf0) == 0xe0) code = c & 0x0f, length = 3;
    else code = c & 0x07, length = 4;
    if (i + length > text.size()) throw ValueError("text is not valid UTF-8");
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      escape_unit(0xd800 + (code >> 10));
      escape_unit(0xdc00 + (code & 0x3ff));
    } else {
      escape_unit(code);
    }
  }
  out += '"';
}

// Recurses with `level` as the depth of the value itself: children are indented by indent * (level
// + 1), the closing bracket by indent * level. A negative indent never reaches newline, where the
// cast to size_t would make it huge; an indent of 0 still breaks lines.
void write_value(std::string& out, const Json& value, int indent, int level) {
  auto newline = [&](int depth) {
    out += '\n';
    out.append(static_cast<size_t>(indent) * depth, ' ');
  };
  switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      // NaN and the infinities are named here, so real_literal receives finite numbers only.
      if (std::isnan(number)) out += "NaN";
      else if (std::isinf(number)) out += number > 0 ? "Infinity" : "-Infinity";
      else out += real_literal(number);
      return;
    }
    case Json::value_t::binary: {
      const auto& digits = value.get_binary();
      out.append(digits.begin(), digits.end());
      return;
    }
    case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::array:
    case Json::value_t::object: {
      const bool object = value.is_object();
      // Returning early keeps an empty container on one line even when an indent is set.
      if (value.empty()) {
        out += object ? "{}" : "[]";
        return;
      }
      out += object ? '{' : '[';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += indent >= 0 ? "," : ", ";
        first = false;
        if (indent >= 0) newline(level + 1);
        if (object) {
          write_string(out, it.key());
          out += ": ";
        }
        write_value(out, it.value(), indent, level + 1);
      }
      if (indent >= 0) newline(level);
      out += object ? '}' : ']';
      return;
    }
    default: throw TypeError("value has no JSON form");
  }
}

}  // namespace

Json parse_json_exact(std::string_view text) {
  ExactBuilder builder;
  bool parsed = false;
  try {
    // The last two arguments make the parser refuse anything after the value (true) and treat
    // comments as errors (false).
    parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const nlohmann::json::exception&) {
    parsed = false;
  }
  if (!parsed) {
    // The returned value is dropped. Should this call accept the text after all, the throw below
    // still keeps a half-built root from being returned.
    parse_json_text(std::string(text));  // raises the host-style message for the fault
    throw ValueError("Expecting value: line 1 column 1 (char 0)");
  }
  // A member is not moved implicitly on return; without std::move the whole tree would be copied.
  return std::move(builder.root);
}

std::string python_json_dumps(const Json& value, int indent) {
  std::string out;
  out.reserve(1 << 16);
  write_value(out, value, indent, 0);
  return out;
}

}  // namespace sorvane::utils
