/*
 * Reads JSON text and writes it in the host's form, by two routes. The fast one, Reformatter,
 * walks the text once and writes as it reads, building no tree; it gives up on faulty text and on
 * cases it leaves to the full reader, and its partial output is then dropped. The full one builds
 * a tree through ExactBuilder and writes it with append_json_text. Both routes write escapes
 * through append_ascii_code_point and reals through real_literal, so a change to either function
 * reaches both.
 */
#include "base/python_json.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <unordered_set>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/json_values.hpp"
#include "base/json_file.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::base {

namespace {

// Builds the tree event by event so that huge integers keep the host's meaning (nlohmann would
// turn them into doubles), and a repeated key its first place and last value, as the host's own
// reader keeps it.
class ExactBuilder : public nlohmann::json_sax<Json> {
 public:
  // Complete only once the parse has returned true; a parse that fails midway leaves part of a
  // tree here.
  Json root;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  // The parser reports an integer that fits neither 64-bit type as a float and passes its source
  // text along. 18446744073709551616 (2^64) arrives this way with no '.', 'e' or 'E' in `raw`, so
  // it is kept by its digits, while 1e3 goes on as a double.
  bool number_float(number_float_t value, const string_t& raw) override {
    if (raw.find_first_of(".eE") == string_t::npos) {
      // An integer too wide for 64 bits: keep its digits.
      return put(big_integer(raw));
    }
    return put(Json(value));
  }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) override {
    // The depth is checked before the container is placed, so one level too many is neither added
    // to the tree nor pushed.
    enter();
    return put_container(Json::object());
  }
  bool key(string_t& value) override {
    // Held until the member's value arrives, which may be a whole container: that container pushes
    // a key entry of its own, so this one is not overwritten by the keys inside it.
    keys_.back() = std::move(value);
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override {
    enter();
    return put_container(Json::array());
  }
  bool end_array() override { return leave(); }
  // Returning false makes the parse end with false instead of an exception; the message is
  // dropped, and parse_json_exact gets one by reading the text again.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  void enter() {
    // `stack_` holds the containers already open, so with MAX_JSON_DEPTH of them open the next one
    // throws. Reformatter::container draws the line at the same depth.
    if (stack_.size() >= MAX_JSON_DEPTH)
      throw ValueError("JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  }
  // Puts a value where the parse stands: at the root when no container is open, at the end of an
  // open array, or under the pending key of an open object. The address returned is where the
  // value now lives, which put_container needs to open it.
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
    // A repeated key keeps its first place. The key is not needed again: the next member's
    // key event sets it anew.
    Json& slot = parent[std::move(keys_.back())];
    // For {"a":1,"b":2,"a":3} the third value lands in the slot of the first, giving a=3, b=2.
    slot = std::move(value);
    return &slot;
  }
  bool put(Json&& value) {
    poll_stop();  // a long text is many values
    place(std::move(value));
    return true;
  }
  bool put_container(Json&& value) {
    poll_stop();
    // The container is placed while still empty and filled through its pointer, so a finished
    // subtree does not have to be moved into its parent.
    Json* slot = place(std::move(value));
    stack_.push_back(slot);
    keys_.emplace_back();
    return true;
  }
  // Runs once for each start event that went through put_container, which keeps both stacks the
  // same length.
  bool leave() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  // The open containers, outermost first. The pointers stay good because values are added only to
  // the innermost one: a parent's storage can grow, and move its members, only after its open
  // child has been left.
  std::vector<Json*> stack_;
  // One pending key for each entry of `stack_`; an array's entry stays empty and is not read.
  std::vector<std::string> keys_;
};

// Writes four hex digits, highest first: 0xe9 gives 0, 0, e, 9. `unit` must be below 0x10000,
// since higher bits would be lost.
void append_escape_unit(std::string& out, unsigned unit) {
  static const char* hex = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 15];
}

// One code point of a JSON string as the host writes it with ensure_ascii: the short escapes,
// printable ASCII as it is, everything else as \uXXXX (a surrogate pair beyond the basic plane).
void append_ascii_code_point(std::string& out, char32_t code) {
  switch (code) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: break;
  }
  if (code >= 0x20 && code < 0x7f) {
    out += static_cast<char>(code);
  } else if (code >= 0x10000) {
    code -= 0x10000;
    append_escape_unit(out, 0xd800 + static_cast<unsigned>(code >> 10));
    append_escape_unit(out, 0xdc00 + static_cast<unsigned>(code & 0x3ff));
  } else {
    append_escape_unit(out, static_cast<unsigned>(code));
  }
}

// Writes `text` as a quoted JSON string. Quotes, backslashes and control characters below 0x20 are
// escaped in both modes; `ascii_only` decides whether 0x7f and everything above it is escaped or
// copied. Each round moves `i` forward by at least one byte, malformed input included.
void append_json_string(std::string& out, std::string_view text, bool ascii_only) {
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
      if (c == 0x7f && !ascii_only) out += static_cast<char>(c);
      else append_ascii_code_point(out, c);
      ++i;
      continue;
    }
    char32_t code = 0;
    size_t length = decode_utf8(text, i, code);
    if (length == 0) {
      // Host text may hold lone surrogates: the core keeps them as their three-byte form (which
      // decodes as such), and a byte that starts no sequence stands for the surrogate that
      // "surrogateescape" makes of it. Both are written as the host writes the surrogate.
      length = 1;
      code = ESCAPED_BYTE_BASE + c;
    }
    // Without `ascii_only` the source bytes are copied as they stand, so the decoded `code`
    // matters only for the escaped form.
    if (ascii_only) append_ascii_code_point(out, code);
    else out.append(text, i, length);
    i += length;
  }
  out += '"';
}

// Writes a value that has no members. It may throw after earlier parts of the document were
// appended, so after an exception `out` holds an unfinished text.
void append_scalar(std::string& out, const Json& value, const JsonTextStyle& style) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (std::isfinite(number)) out += real_literal(number);
      else if (!style.allow_nan) throw ValueError("Out of range float values are not JSON compliant");
      else if (std::isnan(number)) out += "NaN";
      else out += number > 0 ? "Infinity" : "-Infinity";
      return;
    }
    // A big integer is stored as a binary value whose bytes are its digits, so they are written
    // without quotes. Other binary values have no JSON form.
    case Json::value_t::binary: {
      if (!is_big_integer(value))
        throw TypeError("Object of type " + host_type_name(value) + " is not JSON serializable");
      const auto& digits = value.get_binary();
      out.append(digits.begin(), digits.end());
      return;
    }
    case Json::value_t::string: append_json_string(out, value.get_ref<const std::string&>(), style.ascii_only); return;
    default: throw TypeError("value has no JSON form");
  }
}

// The one-pass reformatter. Every method returns false to give up (the caller falls back).
class Reformatter {
 public:
  // The extra quarter leaves room for indentation and escapes without regrowth in common cases; it
  // is an estimate, not a limit.
  Reformatter(std::string_view text, int indent) : text_(text), indent_(indent) { out_.reserve(text.size() + text.size() / 4); }

  // Text left after the first value is a failure, so "1 2" is refused. `take` is meaningful only
  // after this returned true, as a failed run leaves partial output behind.
  bool run() {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return pos_ == text_.size();
  }
  std::string take() { return std::move(out_); }

 private:
  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }
  void newline(size_t level) {
    out_ += '\n';
    out_.append(static_cast<size_t>(indent_) * level, ' ');
  }
  // Checks only the word itself. In "truex" the word passes, and the leftover x is refused by the
  // caller, which expects a comma, a closing bracket or the end.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    out_ += word;
    pos_ += word.size();
    return true;
  }
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Reads four hex digits, either case, into one UTF-16 unit: "00e9" gives 14 * 16 + 9 = 233.
  // `pos_` moves only on success.
  bool read_unit(unsigned& unit) {
    if (pos_ + 4 > text_.size()) return false;
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = hex_value(text_[pos_ + k]);
      if (digit < 0) return false;
      unit = unit * 16 + static_cast<unsigned>(digit);
    }
    pos_ += 4;
    return true;
  }
  void escape_unit(unsigned unit) { append_escape_unit(out_, unit); }
  void escape_code_point(char32_t code) { append_ascii_code_point(out_, code); }
  bool string() {
    ++pos_;  // the opening quote
    out_ += '"';
    while (true) {
      size_t plain = pos_;
      while (plain < text_.size()) {
        const unsigned char p = static_cast<unsigned char>(text_[plain]);
        if (p < 0x20 || p >= 0x7f || p == '"' || p == '\\') break;
        ++plain;
      }
      out_.append(text_.data() + pos_, plain - pos_);
      pos_ = plain;
      if (pos_ >= text_.size()) return false;
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        out_ += '"';
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++pos_ >= text_.size()) return false;
        const char e = text_[pos_++];
        switch (e) {
          case '"': escape_code_point('"'); break;
          case '\\': escape_code_point('\\'); break;
          // The escape is optional in JSON and is not kept: "\/" comes out as "/".
          case '/': out_ += '/'; break;
          case 'b': escape_code_point('\b'); break;
          case 'f': escape_code_point('\f'); break;
          case 'n': escape_code_point('\n'); break;
          case 'r': escape_code_point('\r'); break;
          case 't': escape_code_point('\t'); break;
          case 'u': {
            unsigned unit = 0;
            if (!read_unit(unit)) return false;
            if (unit >= 0xd800 && unit <= 0xdbff) {
              unsigned low = 0;
              if (text_.substr(pos_, 2) != "\\u" || (pos_ += 2, !read_unit(low)) || low < 0xdc00 || low > 0xdfff)
                return false;  // lone surrogates: left to the full reader
              escape_code_point(0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
            } else if (unit >= 0xdc00 && unit <= 0xdfff) {
              return false;
            } else {
              escape_code_point(unit);
            }
            break;
          }
          default: return false;
        }
        continue;
      }
      // DEL is allowed raw in a JSON string, but the run above stops at it because the output is
      // printable ASCII only.
      if (c == 0x7f) {
        escape_unit(0x7f);
        ++pos_;
        continue;
      }
      char32_t code = 0;
      const size_t length = decode_utf8(text_, pos_, code);
      // Encoded surrogates are not UTF-8 either; the reader refuses them.
      if (length == 0 || (code >= 0xd800 && code <= 0xdfff)) return false;
      escape_code_point(code);
      pos_ += length;
    }
  }
  // Also the last resort of `value`: a character that starts no other kind of value fails the
  // digit test here.
  bool number() {
    const size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_]))) return false;
    // A leading zero stands alone. In "012" the token is "0", and the caller then refuses the "1"
    // that follows.
    if (text_[pos_] == '0') ++pos_;
    else
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    bool real = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      real = true;
      if (++pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_]))) return false;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      real = true;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_]))) return false;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    const std::string_view token = text_.substr(start, pos_ - start);
    if (!real) {
      // The reader refuses integers beyond the range of a double; so does this path.
      if (token.size() > 308) return false;
      // An integer has no negative zero; "-0.0" is a real and takes the path below, where the sign
      // survives in the double.
      out_ += token == "-0" ? std::string_view("0") : token;
      return true;
    }
    double value = 0;
    // from_chars does not depend on the locale. A value out of a double's range, such as 1e400,
    // comes back as an error and ends the fast path.
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) return false;
    out_ += real_literal(value);
    return true;
  }
  // `level` is the number of containers open around this value: 0 at the top.
  bool value(size_t level) {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '"') return string();
    if (c == '{' || c == '[') return container(level, c == '{');
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }
  bool container(size_t level, bool object) {
    // Also bounds the recursion between `value` and `container`, so deep text cannot exhaust the
    // call stack here.
    if (level + 1 > MAX_JSON_DEPTH) return false;
    const char close = object ? '}' : ']';
    ++pos_;
    skip_space();
    // Whitespace inside an empty container is dropped: "[ ]" becomes "[]", with no line break.
    if (pos_ < text_.size() && text_[pos_] == close) {
      ++pos_;
      out_ += object ? "{}" : "[]";
      return true;
    }
    out_ += object ? '{' : '[';
    std::vector<std::string> keys;
    std::unordered_set<std::string> many_keys;
    bool first = true;
    while (true) {
      if (!first) out_ += ',';
      first = false;
      newline(level + 1);
      skip_space();
      if (object) {
        if (pos_ >= text_.size() || text_[pos_] != '"') return false;
        const size_t key_start = out_.size();
        if (!string()) return false;
        std::string key = out_.substr(key_start);
        // A repeated key keeps its first place and its last value: left to the full reader.
        if (keys.size() < 32) {
          if (std::find(keys.begin(), keys.end(), key) != keys.end()) return false;
          keys.push_back(std::move(key));
          // Up to 32 keys are compared one by one, which needs no hashing. The 32nd copies them
          // all into the set, and from the 33rd on the set alone is asked, so wide objects do not
          // take quadratic time.
          if (keys.size() == 32) many_keys.insert(keys.begin(), keys.end());
        } else if (!many_keys.insert(std::move(key)).second) {
          return false;
        }
        skip_space();
        if (pos_ >= text_.size() || text_[pos_] != ':') return false;
        ++pos_;
        out_ += ": ";
        skip_space();
      }
      if (!value(level + 1)) return false;
      skip_space();
      if (pos_ >= text_.size()) return false;
      // A comma promises another member. In "[1,]" the next round finds the bracket where a value
      // must start and fails.
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] != close) return false;
      ++pos_;
      // The closing bracket goes one level further out than the members, in line with the start of
      // the line that opened it.
      newline(level);
      out_ += close;
      return true;
    }
  }

  std::string_view text_;
  int indent_;
  size_t pos_ = 0;
  std::string out_;
};

}  // namespace

// An empty result means only that the fast path does not apply; the text may still be valid JSON.
// A negative indent asks for a single line, which Reformatter does not write.
std::optional<std::string> python_json_reformat(std::string_view text, int indent) {
  if (indent < 0) return std::nullopt;
  Reformatter reformatter(text, indent);
  if (!reformatter.run()) return std::nullopt;
  return reformatter.take();
}

std::string python_json_dumps_text(std::string_view text, int indent) {
  if (auto fast = python_json_reformat(text, indent)) return std::move(*fast);
  // Reads the text again from the start. Faulty text is reported from here, since the fast path
  // gives no reason for giving up.
  return python_json_dumps(parse_json_exact(text), indent);
}

std::optional<Json> try_parse_json_exact(std::string_view text) {
  // The parser's lexer takes a NUL byte for the end of the text, so "[]\0{" would read as "[]".
  // JSON has no place for a raw NUL (in a string it is a control character), so text holding one
  // is not JSON.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  ExactBuilder builder;
  bool parsed = false;
  try {
    // The two flags ask for the whole text to be consumed and for comments to count as faults.
    parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const nlohmann::json::exception&) {
    parsed = false;
  }
  if (!parsed) return std::nullopt;
  return std::move(builder.root);
}

Json parse_json_exact(std::string_view text) {
  auto parsed = try_parse_json_exact(text);
  if (!parsed) {
    // The file reader also takes numbers beyond a double, and otherwise raises the host-style
    // message for the fault.
    return parse_json_text(std::string(text));
  }
  return std::move(*parsed);
}

// Appends `root` to `out` depth first. With indent 2, {"a":[1]} opens the object, indents "a" by 2
// and 1 by 4, then closes the array at 2 and the object at 0. The frames point into the tree, so
// it must not change meanwhile.
void append_json_text(std::string& out, const Json& root, const JsonTextStyle& style) {
  // An explicit stack: no nesting depth can exhaust the call stack.
  struct Frame {
    const Json* container;
    size_t next;
    std::vector<size_t> member_order;  // positions of an object's members when keys are sorted
  };
  std::vector<Frame> stack;
  const auto newline = [&](size_t level) {
    // A negative indent means one line: no breaks at all.
    if (style.indent < 0) return;
    out += '\n';
    out.append(level * static_cast<size_t>(style.indent), ' ');
  };
  // Writes scalars and empty containers whole, and for others only the opening bracket before
  // pushing a frame. So each frame has at least one member, and the loop can put the closing
  // bracket on a new line without checking.
  const auto open = [&](const Json& value) {
    if (!value.is_structured()) return append_scalar(out, value, style);
    if (value.empty()) {
      out += value.is_object() ? "{}" : "[]";
      return;
    }
    out += value.is_object() ? '{' : '[';
    std::vector<size_t> member_order;
    if (style.sort_keys && value.is_object()) {
      const auto& members = value.get_ref<const Json::object_t&>();
      member_order.resize(members.size());
      for (size_t i = 0; i < member_order.size(); ++i) member_order[i] = i;
      // Keys compare by code point, which is the byte order of their UTF-8 form.
      std::stable_sort(member_order.begin(), member_order.end(), [&](size_t a, size_t b) {
        return (members.begin() + static_cast<std::ptrdiff_t>(a))->first <
               (members.begin() + static_cast<std::ptrdiff_t>(b))->first;
      });
    }
    stack.push_back({&value, 0, std::move(member_order)});
  };
  open(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Json& container = *frame.container;
    if (frame.next == container.size()) {
      stack.pop_back();
      // The frame is popped first, so the stack size is now the depth of the closed container
      // itself, not of its members.
      newline(stack.size());
      out += container.is_object() ? '}' : ']';
      continue;
    }
    // The blank after a comma is written only on a single line that is not compact; with an indent
    // the line break takes its place.
    if (frame.next > 0) out += style.indent < 0 && !style.compact ? ", " : ",";
    newline(stack.size());
    // The frame must advance before `open` runs: a push there may move the frames, and a later
    // write through `frame` would hit freed memory. `container` refers to the tree and stays good.
    const size_t position = frame.next++;
    // No order is stored for arrays or unsorted objects, whose members go out as they stand.
    const size_t index = frame.member_order.empty() ? position : frame.member_order[position];
    if (container.is_array()) {
      open(container[index]);  // may invalidate `frame`
    } else {
      // Reached through an iterator because the object's operator[] takes a key, not a position.
      const auto& member = *(container.get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(index));
      append_json_string(out, member.first, style.ascii_only);
      out += style.compact ? ":" : ": ";
      open(member.second);
    }
  }
}

std::string json_text(const Json& value, const JsonTextStyle& style) {
  std::string out;
  append_json_text(out, value, style);
  return out;
}

std::string python_json_dumps(const Json& value, int indent) {
  std::string out;
  // Starting at 64 KiB spares the first rounds of regrowth; longer texts still grow as needed.
  out.reserve(1 << 16);
  append_json_text(out, value, JsonTextStyle{indent, true, true});
  return out;
}

std::string python_json_dumps_compact(const Json& value, bool sort_keys) {
  // Fields not set below keep the defaults of JsonTextStyle, so changing a default there changes
  // this output too.
  JsonTextStyle style;
  style.indent = -1;
  style.compact = true;
  style.sort_keys = sort_keys;
  return json_text(value, style);
}

}  // namespace sorvane::base
