#pragma once
// Tests on a source that more than one router makes.

#include <string>
#include <string_view>
#include <vector>

#include "sorvane/model/element.hpp"
#include "base/json.hpp"

namespace sorvane::tvr_router {

// Whether `source` begins with a YouTube address: optional "http://" or "https://", an optional
// "www." or "m." label, the main or short-link domain, then "/" or the end (a final line break
// counts as the end). Case-insensitive as the host's patterns are (see consume_ignoring_case).
bool is_youtube_url(std::string_view source);

// Consumes `prefix` (ASCII, lower case) from the front of the UTF-8 `text` the way a
// case-insensitive pattern of the host's engine matches it: ASCII letters in either case, and
// also the few letters outside ASCII that fold to one (dotted and dotless I, the Kelvin sign,
// the long s). Leaves `text` as it was when the prefix is not there.
bool consume_ignoring_case(std::string_view& text, std::string_view prefix);

// Whether `text` begins with a character of [A-Za-z0-9_-] read case-insensitively as above.
bool starts_with_identifier_char(std::string_view text);

// Whether `source` names an existing regular file (a link by its target). Paths the file system
// cannot examine, and paths holding a NUL (which would name another file), are no file.
bool is_existing_file(const std::string& source);

// A decoded JSON value read as an element list, the way a sequence of element dictionaries is
// iterated: an array item by item, an object by its keys and a text by its characters (so empty
// ones give no elements and non-empty ones fail on their first item). Raises TypeError for a
// value that cannot be iterated or an item that is not a mapping, and the element errors.
std::vector<model::Element> elements_from_value(const Json& value);

}  // namespace sorvane::tvr_router
