#pragma once
// JSON that travels through unchanged, as the host's json module reads and writes it: integers
// of any size kept exactly, a repeated key keeping its first place and its last value, and the
// text form of json.dump(obj, indent=N) (ASCII only, "\uXXXX" escapes, shortest round-trip
// reals, "Infinity"/"NaN").

#include <optional>
#include <string>
#include <string_view>

#include "sorvane/model/json.hpp"

namespace sorvane::utils {

// Parses JSON text. An integer beyond 64 bits is kept as a binary value holding its decimal
// digits, which python_json_dumps writes back verbatim. ValueError (ending in "line L column C
// (char N)") for text that is not JSON or nests deeper than MAX_JSON_DEPTH.
Json parse_json_exact(std::string_view text);

// The text json.dumps(value, indent=indent) writes; indent < 0 gives the one-line form with
// ", " and ": " separators.
std::string python_json_dumps(const Json& value, int indent = 2);

// The text json.dumps(value, separators=(",", ":"), sort_keys=sort_keys) writes.
std::string python_json_dumps_compact(const Json& value, bool sort_keys);

// json.dumps(json.loads(text), indent=indent) in one pass over the text, without building the
// value; indent >= 0. nullopt when the text needs the full reader: it is not plain JSON, it
// repeats a key in an object, or a number is beyond the range of a double.
std::optional<std::string> python_json_reformat(std::string_view text, int indent = 2);

// python_json_reformat, falling back to parse_json_exact + python_json_dumps (which raise the
// reader's ValueError for text that is not JSON).
std::string python_json_dumps_text(std::string_view text, int indent = 2);

}  // namespace sorvane::utils
