/*
 * Translates HTML tag names into the model's structure names by scanning one constant table.
 */
#include "sorvane/utils/html_constants.hpp"

#include "sorvane/model/element.hpp"

namespace sorvane::utils {

// The table is built at compile time and lives as long as the program, so the reference stays
// valid. Dereferencing H[0], which is empty, would not compile here.
const std::array<std::pair<std::string_view, std::string_view>, 14>& Structure::entries() {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kEntries = {{
      {*HTMLTags::H[1], model::HEADING[1]},
      {*HTMLTags::H[2], model::HEADING[2]},
      {*HTMLTags::H[3], model::HEADING[3]},
      {*HTMLTags::H[4], model::HEADING[4]},
      {*HTMLTags::H[5], model::HEADING[5]},
      {*HTMLTags::H[6], model::HEADING[6]},
      {HTMLTags::AUDIO, model::structure::AUDIO},
      {HTMLTags::VIDEO, model::structure::VIDEO},
      {HTMLTags::FOOTER, model::FOOTER},
      {HTMLTags::HEADER, model::HEADER},
      {HTMLTags::TITLE, model::TITLE},
      {HTMLTags::TABLE, model::TABLE},
      {HTMLTags::IMG, model::structure::IMAGE},
      {HTMLTags::SVG, model::structure::IMAGE},
  }};
  return kEntries;
}

// Scans in table order: "svg" is compared last and gives the same structure as "img", so a
// structure does not identify its tag.
std::optional<std::string_view> Structure::get_structure(std::string_view tag) {
  for (const auto& [key, structure] : entries())
    if (key == tag) return structure;
  return std::nullopt;
}

}  // namespace sorvane::utils
