#pragma once
// The element record and its dictionary form, the exchange format of every component.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/model/element_metadata.hpp"
#include "base/json.hpp"

namespace sorvane::model {

// Structure names, in declaration order.
inline constexpr std::string_view PAGE = "page";
inline constexpr std::string_view HEADER = "header";
inline constexpr std::string_view TITLE = "title";
inline constexpr std::array<std::string_view, 7> HEADING = {
    "heading", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6"};
inline constexpr int MAX_HEADING_LEVEL = 6;
inline constexpr std::string_view PARAGRAPH = "paragraph";
inline constexpr std::string_view FOOTER = "footer";
inline constexpr std::string_view FOOTNOTE = "footnote";
inline constexpr std::string_view TABLE = "table";
// IMAGE, AUDIO and VIDEO exist as structure names with the same texts as the source types.
namespace structure {
inline constexpr std::string_view IMAGE = "image";
inline constexpr std::string_view AUDIO = "audio";
inline constexpr std::string_view VIDEO = "video";
}  // namespace structure
inline constexpr std::string_view UNCATEGORIZED_TEXT = "uncategorized";

struct Element {
  std::string text;
  std::string structure;
  ElementMetadata metadata;

  Element(std::string text, std::string structure, ElementMetadata metadata)
      : text(std::move(text)), structure(std::move(structure)), metadata(std::move(metadata)) {}
  Element(std::string text, ElementMetadata metadata)
      : Element(std::move(text), std::string(UNCATEGORIZED_TEXT), std::move(metadata)) {}

  // {"text", "structure", "metadata"} in this order.
  Json to_dict() const&;
  Json to_dict() &&;

  static Json to_list_dict(const std::vector<Element>& elements);
  static Json to_list_dict(std::vector<Element>&& elements);
  // Reads "text" and "metadata" (KeyError when missing) and "structure" (default
  // "uncategorized"); other keys are ignored. Records are validated (ValidationError).
  static Element from_dict(const Json& element);
  static Element from_dict(Json&& element);
  static std::vector<Element> from_list_dict(const Json& elements);
  static std::vector<Element> from_list_dict(Json&& elements);
  // The same for an element list handed in by a caller: an element without "text" or
  // "metadata" is a MissingKeyError naming its place in the list and the key.
  static Element from_list_item(Json&& element, size_t index);
  static std::vector<Element> read_element_list(const Json& elements);
  // The MissingKeyError for the element at `index` that lacks `key`.
  [[noreturn]] static void refuse_missing_key(size_t index, std::string_view key);

  bool operator==(const Element& other) const = default;
};

}  // namespace sorvane::model
