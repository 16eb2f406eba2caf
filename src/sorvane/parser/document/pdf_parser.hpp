#pragma once
// Structure of a loaded PDF element list from the metadata its loaders wrote: title, headings
// and paragraphs from the font styles, headers, footers and footnotes from positions on the
// page, and the structures named by layout roles.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "sorvane/common/host_overrides.hpp"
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

// The steps of PDFParser that a subclass may replace.
class PDFParser : public BaseParser {
 public:
  // Options: `header_footer_tolerance` (a number, default 0): how far two vertical positions may
  // differ and still count as one for the header and footer rule. Others are ignored.
  Json parse(const Json& loaded_elements, const Json& options) override;
  // The same parse of a list the caller hands over: it is taken apart as the result is made, so
  // the two are never both whole.
  Json parse_owned(Json&& loaded_elements, const Json& options);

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

  // The two steps of `parse`, in its order, each changing structures in place; a host's
  // subclass may replace either (see the step table below). The metadata pass labels the
  // uncategorized elements by font style and position; the role step then relabels every
  // element whose `role` names a structure.
  void define_structure_based_on_metadatas(std::vector<model::Element>& elements,
                                           const Json& header_footer_tolerance) const;
  void define_structure_based_on_metadata_role(std::vector<model::Element>& elements) const;

  // The first step of the metadata pass: uncategorized elements whose font family and size are
  // both null or absent become paragraphs.
  static void set_null_style_elements_as_paragraph(std::vector<model::Element>& elements);

  // A counted key of the metadata pass, named by the first element that has it.
  struct Tally {
    size_t first_index;
    std::int64_t count;
  };
  // The style weights: per font style of the uncategorized elements (family, size; "" and 0
  // when absent), the number of code points of their texts, styles in order of first
  // appearance.
  static std::vector<Tally> font_style_frequency(const std::vector<model::Element>& elements);
  // The position page counts: per vertical position (bottom, top) of the elements, the number
  // of pages on which it occurs, positions in order of first appearance.
  static std::vector<Tally> y_coordinate_page_frequency(const std::vector<model::Element>& elements);

  // The position rules and the style categories of the metadata pass, each on its own.
  // Headers and footers, with the page counts given per position (KeyError for a position of
  // the elements they lack) merged within the tolerance. Where the rule would leave no element
  // of body text (every line of text in a page margin), it labels nothing.
  static void define_element_structure_for_header_footer(
      std::vector<model::Element>& elements, const std::vector<std::pair<Position, std::int64_t>>& frequency,
      const Json& header_footer_tolerance);
  // Footnotes: small non-bold text low on its page, unless uncategorized text of the page
  // reaches lower than its upper edge.
  static void define_element_structure_for_footnote(std::vector<model::Element>& elements, double body_size);
  static bool is_element_footnote_candidate(const model::Element& element, double body_size);
  // Whether a candidate stays a footnote: no element of its page reaches lower than its top.
  static bool is_element_footnote(const model::Element& candidate, const std::vector<model::Element>& uncategorized);
  // Per style of the uncategorized elements (first element, category), in order of appearance.
  static std::vector<std::pair<size_t, std::string_view>> font_style_structure_category(
      const std::vector<model::Element>& elements, const std::string& body_family, double body_size);

 private:
  // The parse through the two steps on element records, for a class that replaces one.
  Json parse_records(const Json& loaded_elements, const Json& options) const;
};

}  // namespace sorvane::parser::document

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<parser::document::PDFParser> = step_table(
    step<&parser::document::PDFParser::define_structure_based_on_metadatas>(
        "_define_structure_based_on_metadatas", {"elements", "header_footer_tolerance"}),
    step<&parser::document::PDFParser::define_structure_based_on_metadata_role>(
        "_define_structure_based_on_metadata_role", {"elements"}));

}  // namespace sorvane::common
