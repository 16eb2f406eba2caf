#pragma once
// Loads the ruled tables of a PDF file with the words of the word loader in their cells,
// merged into the earlier loader's text elements by coordinates.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/pdf_tables/table_finder.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/model/element_metadata.hpp"

namespace sorvane::loader::pdf {

class TextInjectPDFPlumberLoader : public BaseLoader {
 public:
  // `source` is the path of a PDF file (extension pdf in any case, else
  // UnsupportedFileExtensionError before anything is read). The document's words
  // (PDFMinerWordLoader, given the path alone) whose font size is at most the option
  // `font_size_threshold` (absent or null: twice the most frequent word size) fill the cells of
  // every ruled table (all objects kept, default tolerances): each word goes to the first table
  // of its page that holds more than half of its box, into the cell holding the largest part
  // of its box (the first such cell on a tie), and a cell's words are joined by " " in the word
  // loader's order. Every table gives one element (coordinates, layout_width, layout_height,
  // page_number, raw_table), even one no word fell into (raw_table []). With earlier
  // elements, the tables are merged into them (all options go to the merge). Each cell
  // carries its grid position: a grid that disagrees with its table's cells raises
  // ValueError. The document is closed on every path.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  // The load itself: the merge calls back a combiner the caller gave (option merge_element_with_duplicates).
  Json load_with(const std::string& source, const Json& loaded_elements,
                 const model::CallOptions& call_options) override;
  std::string type_name() const override { return "TextInjectPDFPlumberLoader"; }

  // The most frequent `font_size` of the words (missing: 0), the first met on ties; 0 without words.
  static Json _get_paragraph_font_size(const Json& elements);
  // The words whose `font_size` (missing: 0) is at most the threshold, in order.
  static Json _filter_outlier_elements(const Json& elements, double font_size_threshold);
  static std::array<int64_t, 4> _get_coordinates_from_bbox(const platform::pdf_tables::BBox& bbox);
  // Whether more than half of the element's box lies inside the box (the share of
  // calculate_object_intersection_over_box_area). IndexError for fewer than four coordinates,
  // TypeError for coordinates that are no numbers.
  static bool _is_element_inside_box(const Json& element_coordinates, const std::array<int64_t, 4>& box_coordinates);
  // Fills the grid with the words of `elements` on `page_number` lying in the table's cells;
  // returns the filled grid and the words the table did not take, in order.
  static std::pair<platform::pdf_tables::Grid, Json> _inject_text_to_table(const platform::pdf_tables::Grid& extracted_table,
                                                                          const platform::pdf_tables::Table& table_metadata,
                                                                          const Json& elements, int64_t page_number);
  static ElementHandle _create_table_element(const platform::pdf_tables::Grid& table,
                                             const platform::pdf_tables::Table& table_metadata, int64_t page_number,
                                             int64_t page_width, int64_t page_height,
                                             const model::ElementMetadata& element_metadata);

  // Steps of the load, each replaceable by a host's subclass. While none is replaced, `load`
  // keeps to its own page-indexed word pool and the statics above; otherwise the threshold,
  // the pool, every table's filling and element go through these.
  Json get_paragraph_font_size(const std::vector<model::Element>& elements) const;
  std::vector<model::Element> filter_outlier_elements(const std::vector<model::Element>& elements,
                                                      double font_size_threshold) const;
  std::vector<int64_t> get_coordinates_from_bbox(const std::vector<double>& bbox) const;
  bool is_element_inside_box(const Json& element_coordinates, const std::vector<int64_t>& box_coordinates) const;
  std::pair<platform::pdf_tables::Grid, std::vector<model::Element>> inject_text_to_table(
      const platform::pdf_tables::Grid& extracted_table, const platform::pdf_tables::Table& table_metadata,
      const std::vector<model::Element>& elements, int64_t page_number) const;
  model::Element create_table_element(const platform::pdf_tables::Grid& table,
                                      const platform::pdf_tables::Table& table_metadata, int64_t page_number,
                                      int64_t page_width, int64_t page_height,
                                      const model::ElementMetadata& element_metadata) const;

 private:
  // The table elements of the document, each step called through the step table.
  ElementHandles tables_step_by_step(const std::string& source, const Json& words, const Json& options,
                                     const model::ElementMetadata& base) const;
};

}  // namespace sorvane::loader::pdf

namespace sorvane::common {
template <>
inline constexpr auto kStepTable<loader::pdf::TextInjectPDFPlumberLoader> = step_table(
    step<&loader::pdf::TextInjectPDFPlumberLoader::get_paragraph_font_size>("_get_paragraph_font_size", {"elements"}),
    step<&loader::pdf::TextInjectPDFPlumberLoader::filter_outlier_elements>("_filter_outlier_elements",
                                                                             {"elements", "font_size_threshold"}),
    step<&loader::pdf::TextInjectPDFPlumberLoader::get_coordinates_from_bbox>("_get_coordinates_from_bbox", {"bbox"}),
    step<&loader::pdf::TextInjectPDFPlumberLoader::is_element_inside_box>("_is_element_inside_box",
                                                                           {"element_coordinates", "box_coordinates"}),
    step<&loader::pdf::TextInjectPDFPlumberLoader::inject_text_to_table>(
        "_inject_text_to_table", {"extracted_table", "table_metadata", "elements", "page_number"}),
    step<&loader::pdf::TextInjectPDFPlumberLoader::create_table_element>(
        "_create_table_element",
        {"table", "table_metadata", "page_number", "page_width", "page_height", "element_metadata"}));
}  // namespace sorvane::common
