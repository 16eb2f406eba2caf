#pragma once
// Helpers every loader shares: the extension check, the base metadata and table trimming.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/model/element_metadata.hpp"
#include "base/json.hpp"

namespace sorvane::loader {

using Table = std::vector<std::vector<std::string>>;

// The text after the last "." of the source (the whole source when it has none).
std::string file_extension_of(std::string_view source);

// Refuses, before any work, a source whose extension is none of `expected` (compared without
// regard to case): UnsupportedFileExtensionError naming the extension and `loader_name`.
void validate_file_extension(std::string_view source, const std::vector<std::string>& expected,
                             const std::string& loader_name);

// Source, source type and the local time of the call; a source naming an existing regular
// file is stored as the file's base name.
model::ElementMetadata create_base_element_metadata(const std::string& source, const std::string& source_type);

// The most elements one file may give where each of its lines or stored records becomes an
// element (the text and the JSON element loaders): the host spends a few hundred bytes on every
// element, however short its text.
inline constexpr size_t MAX_FILE_ELEMENTS = 1'000'000;

// Refuses a file that would give `count` elements, more than MAX_FILE_ELEMENTS: ValueError naming
// the file (`source`), the count of `what` it holds ("lines", "elements") and the limit. Called
// before the elements are made.
void check_file_element_count(const std::string& source, size_t count, std::string_view what);

// Refuses, before any work, `loaded_elements` that a loader merging into the earlier loader's
// result cannot read as that result: anything but null or a list of element dicts. TypeError
// naming the loader, the argument and the type given ("PDFPlumberLoader: loaded_elements must
// be a list of element dicts or None, not dict"; "...: loaded_elements[2] must be an element
// dict, not int"); otherwise the earlier text would be dropped without a word.
void check_loaded_elements(const Json& loaded_elements, std::string_view loader_name);

// Drops trailing blank cells of every row and rows left empty, then pads the rows to one width.
Table trim_table_empty_cells(const Table& table);

// A named option counts as given when present, not null and not empty text, list or object
// (0 and false are given).
bool option_given(const Json& options, const std::string& name);
// The text of a given text option, else nullopt.
std::optional<std::string> text_option(const Json& options, const std::string& name);
// The `original_source` option when given (present, not null, not empty), else the source.
// A given value that is not text raises the ValidationError of a metadata source.
std::string metadata_source(const std::string& source, const Json& options);

}  // namespace sorvane::loader
