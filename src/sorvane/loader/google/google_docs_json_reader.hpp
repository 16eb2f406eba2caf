#pragma once
// Reads a Google Docs JSON file keeping only what the loader reads. Documents of the API are
// mostly styling (fonts, spacing, sizes, suggestions, revision data) that the loader never
// looks at; building and freeing that part of the tree would cost more than the whole walk.

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace sorvane::loader::google {

// The document at `path` with every object member dropped whose key the loader never reads.
// Members of the id-keyed maps ("inlineObjects", "positionedObjects", "footnotes", "lists",
// "headers", "footers") are all kept. An object whose emptiness the loader tests (a link, a
// bullet, ...) keeps one placeholder member when it lost all its members, so emptiness tests
// give what they give on the whole document. The loader gives the same elements for both.
//
// The text is read as the host's json module reads a file opened as UTF-8 text: \u escapes of
// lone UTF-16 surrogates give lone surrogates (in their three-byte form), numbers beyond a
// double give infinities, integers keep all their digits, a repeated key keeps its first place
// and its last value.
//
// Failures: OSError for the file; DecodeError for bytes that are not UTF-8, wherever they
// stand; ValueError "Google Docs JSON '<path>' is not valid JSON: <what> at line L, column C"
// (counted in characters) for text that is not JSON, starts with a byte order mark or nests
// deeper than base::MAX_JSON_DEPTH.
Json read_google_docs_json(const std::string& path);

// The same for text already in memory; `source` names it in messages.
Json parse_google_docs_json(const std::string& text, std::string_view source = "<text>");

}  // namespace sorvane::loader::google
