#pragma once
// Reads a whole file as one JSON document, the way both JSON loaders open their sources.

#include <string>

#include "sorvane/model/json.hpp"

namespace sorvane::loader::json {

// Deepest nesting of arrays and objects a JSON file may have. Deeper documents are refused
// before parsing, so no later step (copying, rendering, conversion for the host) has to walk an
// unbounded depth.
inline constexpr size_t MAX_JSON_DEPTH = 500;

// The file at `path` read as strict UTF-8 text and parsed whole, object members in file order.
// Failures: OSError (missing or unreadable file), DecodeError (bytes that are not UTF-8),
// ValueError naming the position (not JSON, a byte-order mark, nesting deeper than
// MAX_JSON_DEPTH). The file is closed before parsing starts.
Json read_json_file(const std::string& path);

// The same for JSON text already in memory.
Json parse_json_text(const std::string& text);

}  // namespace sorvane::loader::json
