/*
 * Turns JSON text, from a file or from memory, into a Json value. The checks run in a fixed order
 * before the parser does: UTF-8 validity, byte-order mark, nesting depth. What the parser then
 * refuses leaves as ValueError, without the library's own prefix.
 */
#include "sorvane/loader/json/json_file.hpp"

#include "sorvane/errors.hpp"
#include "sorvane/utils/text_file.hpp"

namespace sorvane::loader::json {

namespace {

// "line L, column C" of a byte offset, counted as the JSON parser counts them.
std::string position_of(const std::string& text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + " (char " + std::to_string(offset) + ")";
}

// Scans once without recursion and judges depth only, so malformed text can pass here and is left
// to the parser.
void check_depth(const std::string& text) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // An escaped character is passed over, so \" does not end the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Counts before comparing: 500 open brackets pass, the 501st throws with its own position.
      if (++depth > MAX_JSON_DEPTH)
        throw ValueError("Invalid JSON: nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels at " +
                         position_of(text, i));
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth test above keeps a stray closing bracket from wrapping the unsigned count.
      --depth;
    }
  }
}

}  // namespace

Json parse_json_text(const std::string& text) {
  utils::check_utf8(text);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0)
    throw ValueError("Invalid JSON: unexpected UTF-8 byte-order mark at " + position_of(text, 0));
  check_depth(text);
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <reason>", or an
    // out-of-range number: "[json.exception.out_of_range.406] number overflow parsing '1e400'".
    std::string what = error.what();
    if (const size_t bracket = what.find("] "); what.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos)
      what = what.substr(bracket + 2);
    const std::string marker = "parse error ";
    if (what.rfind(marker, 0) == 0) throw ValueError("Invalid JSON " + what.substr(marker.size()));
    throw ValueError("Invalid JSON: " + what);
  }
}

Json read_json_file(const std::string& path) { return parse_json_text(utils::read_file_bytes(path)); }

}  // namespace sorvane::loader::json
