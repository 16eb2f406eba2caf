#pragma once
// Loads the ruled tables of a PDF file with the words of the word loader in their cells,
// merged into the earlier loader's text elements by coordinates.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/pdf_tables/table_finder.hpp"
#include "sorvane/common/host_overrides.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/model/element_metadata.hpp"

namespace sorvane::loader::pdf {

// A subclass's own `_get_paragraph_font_size`, `_filter_outlier_elements`,
// `_get_coordinates_from_bbox` and `_is_element_inside_box` are the steps `load` runs.
enum class TextInjectPDFPlumberLoaderStep {
  kGetParagraphFontSize,
  kFilterOutlierElements,
  kGetCoordinatesFromBbox,
  kIsElementInsideBox,
  kCount
};
constexpr common::StepNames<TextInjectPDFPlumberLoaderStep> step_names(TextInjectPDFPlumberLoaderStep) {
  using Step = TextInjectPDFPlumberLoaderStep;
  return {{Step::kGetParagraphFontSize, "_get_paragraph_font_size"},
          {Step::kFilterOutlierElements, "_filter_outlier_elements"},
          {Step::kGetCoordinatesFromBbox, "_get_coordinates_from_bbox"},
          {Step::kIsElementInsideBox, "_is_element_inside_box"}};
}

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

  // The helper steps of `load` that a derived class may replace, each running the static of
  // the same name. While `replaces_steps()` is false, `load` keeps to its own page-indexed word
  // pool and does not call them; otherwise the threshold, the pool, every box and the test of
  // a word against its table's box go through them.
  virtual bool replaces_steps() const { return false; }
  virtual Json paragraph_font_size_of(const Json& words) const { return _get_paragraph_font_size(words); }
  virtual Json outliers_filtered(const Json& words, double font_size_threshold) const {
    return _filter_outlier_elements(words, font_size_threshold);
  }
  virtual std::array<int64_t, 4> coordinates_of_bbox(const platform::pdf_tables::BBox& bbox) const {
    return _get_coordinates_from_bbox(bbox);
  }
  virtual bool element_inside_box(const Json& element_coordinates, const std::array<int64_t, 4>& box_coordinates) const {
    return _is_element_inside_box(element_coordinates, box_coordinates);
  }
};

}  // namespace sorvane::loader::pdf
