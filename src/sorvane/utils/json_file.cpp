#include "sorvane/utils/json_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "sorvane/errors.hpp"
#include "sorvane/utils/python_json.hpp"
#include "sorvane/utils/text_file.hpp"
#include "sorvane/utils/utf8.hpp"

namespace sorvane::utils {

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

// The parser's explanation without its "[json.exception.<kind>.<id>] " prefix.
std::string parser_reason(const Json::exception& error) {
  std::string what = error.what();
  if (const size_t bracket = what.find("] "); what.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos)
    what.erase(0, bracket + 2);
  return what;
}

}  // namespace

Json parse_json_text(const std::string& text) {
  check_utf8(text);
  if (text.rfind(UTF8_BOM, 0) == 0) refuse(text, 0, "Unexpected UTF-8 BOM (decode using utf-8-sig)");
  check_depth(text);
  // The exact reader keeps integers beyond 64 bits as their digits; text it does not take is
  // read again by the plain parser, whose exception says what is wrong and where.
  if (auto exact = try_parse_json_exact(text)) return std::move(*exact);
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& error) {
    // "parse error at line L, column C: <reason>": keep the reason, with the position counted
    // in characters. `byte` counts the bytes read, the offending one included.
    std::string reason = parser_reason(error);
    if (const size_t colon = reason.find(": "); colon != std::string::npos) reason.erase(0, colon + 2);
    refuse(text, error.byte > 0 ? error.byte - 1 : 0, reason);
  } catch (const Json::out_of_range& error) {
    // "number overflow parsing '1e400'"
    const size_t at = overflowing_number(text);
    if (at != std::string_view::npos) refuse(text, at, parser_reason(error));
    throw ValueError(parser_reason(error));
  } catch (const Json::exception& error) {
    throw ValueError(parser_reason(error));
  }
}

Json read_json_file(const std::string& path) { return parse_json_text(read_file_bytes(path)); }

}  // namespace sorvane::utils
