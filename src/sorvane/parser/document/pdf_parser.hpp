#pragma once
// Structure of a loaded PDF element list from the metadata its loaders wrote: title, headings
// and paragraphs from the font styles, headers, footers and footnotes from positions on the
// page, and the structures named by layout roles.

#include <cstdint>
#include <utility>
#include <vector>

#include "sorvane/model/element.hpp"
#include "base/json.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser::document {

// Positions in page units, y measured down from the top of the page.
// A repeated line whose lower edge lies above this line may be a header.
inline constexpr int HEADER_THRESHOLD_POSITION = 100;
// A repeated line whose upper edge lies below the page height minus this may be a footer.
inline constexpr int FOOTER_THRESHOLD_POSITION = 75;
// A footnote's upper edge lies below this share of its page's height.
inline constexpr double FOOTNOTE_POSITION_RATIO = 0.75;

class PDFParser : public BaseParser {
 public:
  // Options: `header_footer_tolerance` (a number, default 0): how far two vertical positions may
  // differ and still count as one for the header and footer rule. Others are ignored.
  Json parse(const Json& loaded_elements, const Json& options) override;

  // A vertical position (bottom, top) of an element.
  struct Position {
    double bottom;
    double top;
    bool operator==(const Position&) const = default;
  };

  // The tolerance merge of position page counts: for each position, its own count plus the
  // counts of every other position whose bottom and top both lie within `tolerance` of its own
  // (inclusive). `positions` are distinct; the result is in their order. A tolerance that is
  // not a number is a TypeError once two positions are to be compared. Runs in O(n log n).
  static std::vector<std::int64_t> frequency_with_tolerance(const std::vector<Position>& positions,
                                                            const std::vector<std::int64_t>& counts,
                                                            const Json& tolerance);
};

}  // namespace sorvane::parser::document
