#pragma once
// JSON that travels through unchanged, as the host's json module reads and writes it: integers
// of any size kept exactly, a repeated key keeping its first place and its last value, and the
// text form of json.dump(obj, indent=N) (ASCII only, "\uXXXX" escapes, shortest round-trip
// reals, "Infinity"/"NaN").

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace sorvane::base {

// Parses JSON text. An integer beyond 64 bits is kept as a big integer (json_values.hpp),
// which python_json_dumps writes back verbatim. ValueError (ending in "line L column C
// (char N)") for text that is not JSON or nests deeper than MAX_JSON_DEPTH.
Json parse_json_exact(std::string_view text);

// parse_json_exact without the error report: nullopt for text that is not JSON. JSON nested
// deeper than MAX_JSON_DEPTH is still a ValueError: it is JSON, only too deep to take.
std::optional<Json> try_parse_json_exact(std::string_view text);

// How JSON text is written. Keys keep their stored order; "," ends a line and ": " follows a
// key; empty containers are "[]" and "{}"; a big integer is written as its digits; a lone
// surrogate (its three-byte form, or a byte that is not UTF-8, as "surrogateescape" reads it)
// is written as the host writes that surrogate.
struct JsonTextStyle {
  int indent = 2;          // spaces per level, one member or item a line; < 0: one line, ", " between items
  bool ascii_only = true;  // everything outside printable ASCII as \uXXXX escapes; else kept as UTF-8
  bool allow_nan = true;   // non-finite reals as NaN / Infinity / -Infinity; else ValueError
  bool compact = false;    // separators "," and ":" (with indent < 0: json.dumps(separators=(",", ":")))
  bool sort_keys = false;  // object members by key, as json.dumps(sort_keys=True)
};

// JSON text of a value in the given style. ValueError for text that is not UTF-8 (and for
// non-finite reals when they are not allowed); TypeError for a value without a JSON form.
std::string json_text(const Json& value, const JsonTextStyle& style);
void append_json_text(std::string& out, const Json& value, const JsonTextStyle& style);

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

}  // namespace sorvane::base
