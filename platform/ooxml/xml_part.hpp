#pragma once
// Parts of a package read into a document tree (documents, slides, charts, notes), with the
// small name helpers their readers share. A part is held to a size limit before it is parsed,
// and a part that declares a document type is refused outright, so no entity is ever expanded.

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ooxml/zip_package.hpp"

namespace sorvane::platform::ooxml {

// Limits of the word-processing and presentation readers.
struct OfficeLimits {
  PackageLimits package;
  // Parts parsed into a tree (documents, headers, slides, charts) stay below this size.
  std::uint64_t max_xml_part_size = std::uint64_t{64} << 20;
  // Elements may nest this deep (content controls, tables in cells) before a file is refused.
  size_t max_nesting = 256;
  // Cells of all table grids of one file together (merged cells counted once per grid cell).
  std::uint64_t max_table_cells = 10'000'000;
  // Text of all table grids of one file together, a merged cell's text counted once per grid
  // cell that repeats it.
  std::uint64_t max_table_text_bytes = std::uint64_t{256} << 20;
  // Bytes of all pictures of one file together.
  std::uint64_t max_media_bytes = std::uint64_t{512} << 20;
};

// Reads `part` of `package` into `document`. ValueError when the part is missing, larger than
// `max_size` bytes, not well-formed, declares a document type, or its root element's local
// name is not `expected_root` (when one is given): a part that names another kind of part
// (even the part itself) is refused rather than misread.
void load_xml_part(const ZipPackage& package, std::string_view part, std::uint64_t max_size,
                   pugi::xml_document& document, std::string_view expected_root = {});

// The first child element with this local name (an empty node when there is none).
pugi::xml_node child_named(pugi::xml_node node, std::string_view local_name);
// The value of the attribute with this local name ("" when absent).
std::string_view attribute_value(pugi::xml_node node, std::string_view local_name);
// The value of a namespaced attribute with this local name, such as a relationship id "r:id"
// on an element that also has a plain "id" ("" when absent).
std::string_view prefixed_attribute_value(pugi::xml_node node, std::string_view local_name);
// Whether the attribute is present.
bool has_attribute(pugi::xml_node node, std::string_view local_name);
// The local name of an element.
std::string_view name_of(pugi::xml_node node);
// An xsd:boolean attribute: "1"/"true" true, "0"/"false" false, anything else `fallback`.
bool boolean_attribute(pugi::xml_node node, std::string_view local_name, bool fallback);
// A non-negative integer attribute, `fallback` when absent or not a number.
std::uint64_t unsigned_attribute(pugi::xml_node node, std::string_view local_name, std::uint64_t fallback);

}  // namespace sorvane::platform::ooxml
