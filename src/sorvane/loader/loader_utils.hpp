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

// What the host spends on an element of a file whose stored records each become one (the JSON
// element loader), beyond its text: its dicts, its objects and its slot in the list, with the
// core's own form of it while it is handed over.
inline constexpr size_t ELEMENT_MEMORY = 1024;

// The memory this process may still take: the least of what the system has available (memory
// and swap), what the process's address-space and data limits leave and what its control group
// leaves. SIZE_MAX where none can be read.
size_t available_memory();

// Refuses work that will take `needed` more bytes than available_memory(), as a lack of memory
// (std::bad_alloc), before any of it is done.
void check_memory_left(size_t needed);

// Refuses a file whose `count` elements with `text_bytes` of text would need more memory than
// available_memory(), as a lack of memory (std::bad_alloc), before the elements are made: a file
// too large for the machine is refused rather than half loaded, and a small file of many short
// lines loads.
void check_file_result_memory(size_t count, size_t text_bytes);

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
