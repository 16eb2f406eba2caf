#pragma once
// Structure of a loaded PDF element list from the metadata its loaders wrote: title, headings
// and paragraphs from the font styles, headers, footers and footnotes from positions on the
// page, and the structures named by layout roles.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sorvane/common/ordered_map.hpp"
#include "sorvane/common/step_table.hpp"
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

  // Keys of the steps' maps, made of the metadata's own values so that a key reads back as the
  // loader wrote it: a vertical position (coordinates[2], coordinates[3]) = (bottom, top), and a
  // font style (font_family, font_size), "" and 0 standing for an absent key.
  using YCoordinate = std::pair<Json, Json>;
  using FontStyle = std::pair<Json, Json>;
  // Per key, in order of first appearance.
  using YCoordinateFrequency = common::OrderedMap<YCoordinate, std::int64_t>;
  using FontStyleFrequency = common::OrderedMap<FontStyle, std::int64_t>;
  using FontStyleCategories = common::OrderedMap<FontStyle, std::string>;

  // The steps a host's subclass may replace (see the step table below), each changing structures
  // in place or answering from the elements. `parse` runs the metadata pass, then the role step.
  // The metadata pass labels the uncategorized elements by font style and position; when a
  // subclass replaces one of the steps below it, it runs them one by one, each through the table,
  // and otherwise in one fused pass over the list.
  void define_structure_based_on_metadatas(std::vector<model::Element>& elements,
                                           const Json& header_footer_tolerance) const;
  // Relabels every element whose `role` names a structure.
  void define_structure_based_on_metadata_role(std::vector<model::Element>& elements) const;

  // Uncategorized elements whose font family and size are both null or absent become paragraphs.
  void set_null_style_elements_as_paragraph(std::vector<model::Element>& elements) const;
  // Per font style of the uncategorized elements, the number of code points of their texts.
  FontStyleFrequency get_font_style_frequency(const std::vector<model::Element>& loaded_elements) const;
  // Per style of the uncategorized elements, its structure: title and headings to the larger or
  // bold styles in order of first appearance, paragraph otherwise.
  FontStyleCategories define_font_style_structure_category(const std::vector<model::Element>& elements,
                                                           const FontStyle& paragraph_font_style) const;
  // Per vertical position of the elements, the number of pages on which it occurs.
  YCoordinateFrequency get_y_coordinate_page_frequency(const std::vector<model::Element>& elements) const;
  // Headers and footers, by the page counts given per position (KeyError for a position of the
  // elements they lack) merged within the tolerance by `_get_frequency_with_tolerance`. Where the
  // rule would leave no element of body text (every line of text in a page margin), it labels
  // nothing.
  void define_element_structure_for_header_footer(std::vector<model::Element>& elements,
                                                  const YCoordinateFrequency& element_y_coordinate_frequency,
                                                  const Json& header_footer_tolerance) const;
  // The page counts merged within the tolerance, keys as given.
  YCoordinateFrequency get_frequency_with_tolerance(const YCoordinateFrequency& element_y_coordinate_frequency,
                                                    const Json& header_footer_tolerance) const;
  // Footnotes: each uncategorized candidate (`_is_element_footnote_candidate`) stays a footnote
  // when `_is_element_footnote` finds no uncategorized text of its page reaching lower.
  void define_element_structure_for_footnote(std::vector<model::Element>& elements,
                                             const FontStyle& paragraph_font_style) const;
  // Small non-bold text in the lowest quarter of its page.
  bool is_element_footnote_candidate(const model::Element& element, const FontStyle& paragraph_font_style) const;
  // Whether no element of the list reaches lower than the candidate's top.
  bool is_element_footnote(const model::Element& footnote_candidates,
                           const std::vector<model::Element>& uncategorized_elements) const;

 private:
  // The parse through the two steps on element records, for a class that replaces one.
  Json parse_records(const Json& loaded_elements, const Json& options) const;
  // The metadata pass one step at a time, each through the table.
  void metadata_pass_by_steps(std::vector<model::Element>& elements, const Json& header_footer_tolerance) const;
};

}  // namespace sorvane::parser::document

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<parser::document::PDFParser> = step_table(
    step<&parser::document::PDFParser::define_structure_based_on_metadatas>(
        "_define_structure_based_on_metadatas", {"elements", {"header_footer_tolerance", 0}}),
    step<&parser::document::PDFParser::define_structure_based_on_metadata_role>(
        "_define_structure_based_on_metadata_role", {"elements"}),
    step<&parser::document::PDFParser::set_null_style_elements_as_paragraph>(
        "_set_null_style_elements_as_paragraph", {"elements"}),
    step<&parser::document::PDFParser::get_font_style_frequency>("_get_font_style_frequency", {"loaded_elements"}),
    step<&parser::document::PDFParser::define_font_style_structure_category>(
        "_define_font_style_structure_category", {"elements", "paragraph_font_style"}),
    step<&parser::document::PDFParser::get_y_coordinate_page_frequency>("_get_y_coordinate_page_frequency",
                                                                        {"elements"}),
    step<&parser::document::PDFParser::define_element_structure_for_header_footer>(
        "_define_element_structure_for_header_footer",
        {"elements", "element_y_coordinate_frequency", {"header_footer_tolerance", 0}}),
    step<&parser::document::PDFParser::get_frequency_with_tolerance>(
        "_get_frequency_with_tolerance", {"element_y_coordinate_frequency", "header_footer_tolerance"}),
    step<&parser::document::PDFParser::define_element_structure_for_footnote>(
        "_define_element_structure_for_footnote", {"elements", "paragraph_font_style"}),
    step<&parser::document::PDFParser::is_element_footnote_candidate>(
        "_is_element_footnote_candidate", {"element", "paragraph_font_style"}),
    step<&parser::document::PDFParser::is_element_footnote>("_is_element_footnote",
                                                            {"footnote_candidates", "uncategorized_elements"}));

}  // namespace sorvane::common
