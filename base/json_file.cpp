#include "base/json_file.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "base/python_json.hpp"
#include "base/text_file.hpp"
#include "base/utf8.hpp"

namespace sorvane::base {

namespace {

// "line L column C (char N)" of a byte offset, all counted in characters as the host's JSON
// decoder counts them in decoded text.
std::string json_position(std::string_view text, size_t byte) {
  byte = std::min(byte, text.size());
  size_t line = 1, column = 1, character = 0;
  for (size_t i = 0; i < byte; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xc0) == 0x80) continue;
    ++character;
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column) + " (char " +
         std::to_string(character) + ")";
}

[[noreturn]] void refuse(std::string_view text, size_t byte, const std::string& reason) {
  throw ValueError(reason + ": " + json_position(text, byte));
}

// Follows the text byte by byte and tells which bytes belong to a string, quotes included, so
// that the scans below see brackets and numbers only where the parser would.
class StringTracker {
 public:
  bool in_string(char c) {
    if (in_string_) {
      if (escaped_) escaped_ = false;
      else if (c == '\\') escaped_ = true;
      else if (c == '"') in_string_ = false;
      return true;
    }
    in_string_ = c == '"';
    return in_string_;
  }

 private:
  bool in_string_ = false;
  bool escaped_ = false;
};

// Refuses nesting deeper than MAX_JSON_DEPTH at the bracket that goes too deep.
void check_depth(std::string_view text) {
  StringTracker strings;
  size_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (strings.in_string(c)) continue;
    if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH)
        refuse(text, i, "JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The offset of the first number token, outside strings, whose value is beyond the range of a
// double (npos when there is none). The parser reports such a number without its position;
// all the text before it parsed, so the scan meets it first.
size_t overflowing_number(std::string_view text) {
  StringTracker strings;
  for (size_t i = 0; i < text.size(); ++i) {
    if (strings.in_string(text[i]) || !is_number_char(text[i])) continue;
    size_t end = i;
    while (end < text.size() && is_number_char(text[end])) ++end;
    const std::string token(text.substr(i, end - i));
    if (std::isinf(std::strtod(token.c_str(), nullptr))) return i;
    i = end - 1;
  }
  return std::string_view::npos;
}

// Whether a token is a number as JSON writes one: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    return i > start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') ++i;
  else if (!digits()) return false;
  if (i < token.size() && token[i] == '.' && (++i, !digits())) return false;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// Numbers beyond the range of a double, read as the host's JSON reader reads them: an integer
// keeps all its digits, any other number becomes an infinity of its sign. The parser refuses
// such tokens, so they are read as marked strings and put back once the tree is built.
// A marked string is a NUL followed by this text and the number's index.
constexpr std::string_view NUMBER_MARK = "sorvane-number:";

struct OverflowingNumbers {
  std::string text;           // the text with each such number as a marked string
  std::vector<Json> values;   // what the n-th mark stands for
};

std::optional<OverflowingNumbers> mark_overflowing_numbers(std::string_view text) {
  OverflowingNumbers out;
  StringTracker strings;
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (strings.in_string(text[i]) || !is_number_char(text[i])) continue;
    size_t end = i;
    while (end < text.size() && is_number_char(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    if (is_json_number(token) && std::isinf(std::strtod(std::string(token).c_str(), nullptr))) {
      const bool integral = token.find_first_of(".eE") == std::string_view::npos;
      out.values.push_back(integral ? big_integer(token)
                                    : Json(token[0] == '-' ? -HUGE_VAL : HUGE_VAL));
      out.text.append(text.substr(copied, i - copied));
      out.text += "\"\\u0000" + std::string(NUMBER_MARK) + std::to_string(out.values.size() - 1) + "\"";
      copied = end;
    }
    i = end - 1;
  }
  if (out.values.empty()) return std::nullopt;
  out.text.append(text.substr(copied));
  return out;
}

// Puts the numbers back in place of their marks. False when the marks found are not exactly
// those made (the document held such a string of its own): the text is then refused as before.
bool restore_numbers(Json& root, std::vector<Json>& values) {
  std::vector<bool> used(values.size(), false);
  size_t restored = 0;
  std::vector<Json*> pending{&root};
  while (!pending.empty()) {
    Json* value = pending.back();
    pending.pop_back();
    if (value->is_structured()) {
      for (auto& item : *value) pending.push_back(&item);
      continue;
    }
    if (!value->is_string()) continue;
    const std::string& text = value->get_ref<const std::string&>();
    if (text.size() <= NUMBER_MARK.size() + 1 || text[0] != '\0' ||
        text.compare(1, NUMBER_MARK.size(), NUMBER_MARK) != 0)
      continue;
    size_t index = 0;
    const char* digits = text.data() + 1 + NUMBER_MARK.size();
    const auto [end, error] = std::from_chars(digits, text.data() + text.size(), index);
    if (error != std::errc() || end != text.data() + text.size() || index >= values.size() || used[index]) return false;
    used[index] = true;
    ++restored;
    *value = std::move(values[index]);
  }
  return restored == values.size();
}

// The parser's explanation without its "[json.exception.<kind>.<id>] " prefix.
std::string parser_reason(const Json::exception& error) {
  std::string what = error.what();
  if (const size_t bracket = what.find("] "); what.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos)
    what.erase(0, bracket + 2);
  return what;
}

// Where the first NUL byte outside a string stands, or npos. The parser's lexer reads a NUL as
// the end of the text, so "[]\0{..." would load as "[]" and "[1\0, 2]" would be called
// truncated; such a byte is refused where it stands instead. A NUL inside a string is a control
// character the parser itself refuses at its place.
size_t nul_outside_strings(std::string_view text) {
  StringTracker strings;
  for (size_t at = text.find('\0'), from = 0; at != std::string_view::npos; at = text.find('\0', at + 1)) {
    for (; from < at; ++from) strings.in_string(text[from]);
    if (!strings.in_string(text[from++])) return at;
  }
  return std::string_view::npos;
}

// Lone surrogate escapes ("\ud800" with no low half after it, or a low half on its own): the
// host's JSON reader takes each as that code point, which the parser refuses. Where a document
// holds one, its strings are rewritten so that the parser takes them: every "\u0000" becomes
// "\u0000\u0000" and every lone surrogate "\uXXXX" becomes "\u0000XXXX". No other NUL can stand
// in a string (a raw one is a control character the parser refuses), so a NUL in a parsed
// string starts one of these two and the strings are put back exactly.
struct SurrogateEscapes {
  std::string text;                                // the rewritten document
  std::vector<std::pair<size_t, size_t>> growth;   // (end of a rewritten escape, bytes added so far)

  // The offset in the original document of a byte of the rewritten one.
  size_t original(size_t at) const {
    size_t added = 0;
    for (const auto& [end, total] : growth) {
      if (end > at) break;
      added = total;
    }
    return at - added;
  }
};

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::optional<SurrogateEscapes> rewrite_lone_surrogates(std::string_view text) {
  SurrogateEscapes out;
  bool in_string = false;
  bool lone_seen = false;
  size_t copied = 0;
  const auto replace = [&](size_t at, std::string_view with) {
    out.text.append(text.substr(copied, at - copied));
    out.text.append(with);
    copied = at + 6;
    const size_t added = (out.growth.empty() ? 0 : out.growth.back().second) + with.size() - 6;
    out.growth.emplace_back(out.text.size(), added);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const int unit = json_escape_unit(text, i);
    if (unit < 0) {
      ++i;  // an escape of one character (or a faulty one, which the parser reports)
      continue;
    }
    if (unit == 0) {
      replace(i, "\\u0000\\u0000");
    } else if (is_high_surrogate(unit) && is_low_surrogate(json_escape_unit(text, i + 6))) {
      i += 6;  // a pair: the low half is passed over with the high one
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      replace(i, "\\u0000" + std::string(text.substr(i + 2, 4)));
      lone_seen = true;
    }
    i += 5;
  }
  if (!lone_seen) return std::nullopt;
  out.text.append(text.substr(copied));
  return out;
}

// A parsed string of a rewritten document as the original meant it: lone surrogates in their
// three-byte form, the core's form of them.
void restore_escapes(std::string& text) {
  if (text.find('\0') == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\0') {
      out += '\0';
      ++i;
      continue;
    }
    char32_t unit = 0;
    for (size_t k = i + 1; k < i + 5 && k < text.size(); ++k) unit = unit * 16 + static_cast<char32_t>(hex_digit(text[k]));
    append_utf8(out, unit);
    i += 4;
  }
  text = std::move(out);
}

void restore_surrogates(Json& root) {
  std::vector<Json*> pending{&root};
  while (!pending.empty()) {
    Json* value = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      restore_escapes(value->get_ref<std::string&>());
    } else if (value->is_array()) {
      for (auto& item : *value) pending.push_back(&item);
    } else if (value->is_object()) {
      auto& members = value->get_ref<Json::object_t&>();
      bool keys_changed = false;
      for (const auto& member : members) keys_changed = keys_changed || member.first.find('\0') != std::string::npos;
      if (keys_changed) {
        // Keys cannot change in place: the object is built again, in its order.
        Json::object_t rebuilt;
        for (auto& member : members) {
          std::string key = member.first;
          restore_escapes(key);
          rebuilt.emplace_back(std::move(key), std::move(member.second));
        }
        members = std::move(rebuilt);
      }
      for (auto& member : members) pending.push_back(&member.second);
    }
  }
}

// Where the plain parser's faults are reported: in `text` itself, or, for a rewritten
// document, in the original.
struct FaultPlace {
  std::string_view shown;
  const SurrogateEscapes* escapes = nullptr;

  [[noreturn]] void refuse_at(size_t at, const std::string& reason) const {
    refuse(shown, escapes ? escapes->original(at) : at, reason);
  }
};

// The plain parser's reading of `text`. A fault it meets before byte `stop` is raised as ours, the
// reason with the position counted in characters; one at `stop` or later gives nothing.
std::optional<Json> plain_parse(const std::string& text, size_t stop = std::string::npos,
                                const FaultPlace* place = nullptr) {
  const FaultPlace here{text};
  if (!place) place = &here;
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& error) {
    // "parse error at line L, column C: <reason>": keep the reason. `byte` counts the bytes read,
    // the offending one included.
    const size_t at = error.byte > 0 ? error.byte - 1 : 0;
    if (at >= stop) return std::nullopt;
    std::string reason = parser_reason(error);
    if (const size_t colon = reason.find(": "); colon != std::string::npos) reason.erase(0, colon + 2);
    place->refuse_at(at, reason);
  } catch (const Json::out_of_range& error) {
    // "number overflow parsing '1e400'". Ahead of a NUL this is no fault: the full reading takes
    // such a number, as the host does.
    if (stop != std::string::npos) return std::nullopt;
    const size_t at = overflowing_number(text);
    if (at == std::string_view::npos) throw ValueError(parser_reason(error));
    place->refuse_at(at, parser_reason(error));
  } catch (const Json::exception& error) {
    throw ValueError(parser_reason(error));
  }
  return std::nullopt;
}

// Reads JSON text without NUL bytes outside strings: exactly where it can, then with the numbers
// beyond a double put back, and otherwise by the plain parser, whose fault is reported at its
// place in `place`'s text.
Json parse_clean_text(const std::string& text, const FaultPlace* place = nullptr) {
  // The exact reader keeps integers beyond 64 bits as their digits; text it does not take is
  // read again by the plain parser, whose exception says what is wrong and where.
  if (auto exact = try_parse_json_exact(text)) return std::move(*exact);
  if (auto marked = mark_overflowing_numbers(text))
    if (auto exact = try_parse_json_exact(marked->text); exact && restore_numbers(*exact, marked->values))
      return std::move(*exact);
  // The plain parser says what is wrong and where, or reads a number the marking left as a double.
  return std::move(*plain_parse(text, std::string::npos, place));
}

}  // namespace

Json parse_json_text(const std::string& text) {
  check_utf8(text);
  if (text.rfind(UTF8_BOM, 0) == 0) refuse(text, 0, "Unexpected UTF-8 BOM (decode using utf-8-sig)");
  check_depth(text);
  if (const size_t nul = nul_outside_strings(text); nul != std::string::npos) {
    // A fault the parser meets before the NUL comes first, as it would in the text without it.
    plain_parse(text, nul);
    refuse(text, nul, "Unexpected NUL character");
  }
  if (auto exact = try_parse_json_exact(text)) return std::move(*exact);
  if (auto escapes = rewrite_lone_surrogates(text)) {
    const FaultPlace place{text, &*escapes};
    Json value = parse_clean_text(escapes->text, &place);
    restore_surrogates(value);
    return value;
  }
  return parse_clean_text(text);
}

Json read_json_file(const std::string& path) { return parse_json_text(read_file_bytes(path)); }

}  // namespace sorvane::base
