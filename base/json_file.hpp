#pragma once
// Reads a whole file as one JSON document, as the host reads one it opened as strict UTF-8 text,
// for the JSON loaders and for file_utils' read_json_file.

#include <cstddef>
#include <string>

#include "base/json.hpp"

namespace sorvane::base {

// Deepest nesting of arrays and objects a JSON document may have. Deeper documents are refused
// before parsing, so no later step (copying and rendering, which recurse) has to walk an
// unbounded depth.
inline constexpr size_t MAX_JSON_DEPTH = 500;

// The file at `path` read as strict UTF-8 text and parsed whole, object members in file order
// (a repeated key keeps its first place and its last value). The file is closed before parsing
// starts. Failures: OSError for the file (missing, unreadable, a directory), DecodeError for
// bytes that are not UTF-8, ValueError ending in "line L column C (char N)" (positions in
// characters) for text that is not JSON, a leading byte order mark ("Unexpected UTF-8 BOM
// ..."), NaN or Infinity tokens, a number beyond the range of a double and nesting deeper than
// MAX_JSON_DEPTH.
Json read_json_file(const std::string& path);

// The same for JSON text already in memory.
Json parse_json_text(const std::string& text);

}  // namespace sorvane::base
