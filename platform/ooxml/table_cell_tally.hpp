#pragma once
// The cells and text of a file's table grids, counted against the limits before the grids are
// built.

#include <cstdint>
#include <string>

#include "base/errors.hpp"
#include "platform/ooxml/xml_part.hpp"

namespace sorvane::platform::ooxml {

struct TableCellTally {
  std::uint64_t cells = 0;
  std::uint64_t text_bytes = 0;

  // Adds `count` grid cells holding `bytes` of text (a merged cell repeated in every grid cell it
  // covers counts its text once per copy); ValueError naming the document at `path` once the
  // file passes a limit.
  void add(std::uint64_t count, std::uint64_t bytes, const OfficeLimits& limits, const std::string& path) {
    cells += count;
    if (cells > limits.max_table_cells)
      throw ValueError("Document '" + path + "' has more than " + std::to_string(limits.max_table_cells) +
                       " table cells");
    text_bytes += bytes;
    if (text_bytes > limits.max_table_text_bytes)
      throw ValueError("Document '" + path + "' has tables whose cells would hold at least " +
                       std::to_string(text_bytes) + " bytes of text with merged cells repeated, more than the limit of " +
                       std::to_string(limits.max_table_text_bytes) + " bytes");
  }
};

}  // namespace sorvane::platform::ooxml
