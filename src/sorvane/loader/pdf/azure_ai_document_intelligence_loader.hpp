#pragma once
// Turns the layout analysis of Azure AI Document Intelligence into elements: one uncategorized
// element per paragraph, tables in place of the paragraphs they cover, and figures cropped from
// their pages, set among them in reading order. The analysis comes from the caller (option
// `raw_output`) or from the raw loader.

#include <string>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "platform/pdf/text_page.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/model/element_metadata.hpp"

namespace sorvane::loader::pdf {

class AzureAIDocumentIntelligenceLoader : public BaseLoader {
 public:
  // Points per inch: the service measures in inches, elements in points.
  static constexpr int INCH_TO_POINT = 72;

  AzureAIDocumentIntelligenceLoader(std::string endpoint, std::string key)
      : endpoint(std::move(endpoint)), key(std::move(key)) {}

  // `source` is the path of the PDF file the analysis describes (extension pdf in any case,
  // else UnsupportedFileExtensionError before anything else, also with `raw_output`). Options:
  // `raw_output` (the analysis result; absent, null or empty: asked of the service through the
  // raw loader with "prebuilt-layout" and no features), `original_source` (the metadata
  // source), and the merge's `is_object_inside_box_threshold` and
  // `merge_element_with_duplicates` (every option goes to the merge). `loaded_elements` is
  // ignored. Malformed analysis results raise KeyError, IndexError or TypeError naming what is
  // missing; no partial list is returned.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  // The load itself: the merge calls back a combiner the caller gave (option merge_element_with_duplicates).
  Json load_with(const std::string& source, const Json& loaded_elements,
                 const model::CallOptions& call_options) override;
  std::string type_name() const override { return "AzureAIDocumentIntelligenceLoader"; }
  // The logger named after the class of the instance: a subclass (a Python one included) logs
  // under its own name.
  platform::logging::Logger logger() const { return platform::logging::LoggerManager().get_logger(type_name()); }
  AttributeMap attribute_map() const override;

  // The steps of `load`, static: each reads nothing of a loader, and takes first the loader whose
  // steps it calls in turn (its polygon conversions and reading-order test; null: ours).
  using Self = const AzureAIDocumentIntelligenceLoader*;
  //
  // One paragraph element per entry of "paragraphs", in order.
  static std::vector<model::Element> _extract_paragraphs(Self self, const Json& raw_output,
                                                         const model::ElementMetadata& element_metadata);
  // One table element per entry of "tables": the cell grid (spanned cells repeated) as
  // markdown text and `raw_table`, with page, coordinates, regions and caption.
  static std::vector<model::Element> _extract_tables(Self self, const Json& raw_output,
                                                     const model::ElementMetadata& element_metadata);
  // One image element per entry of "figures": the figure's region of its page as a base64 PNG
  // media record, with `last_paragraph_index`. The PDF is opened only when there are figures.
  static std::vector<model::Element> _extract_figures(Self self, const std::string& source, const Json& raw_output,
                                                      const model::ElementMetadata& element_metadata);
  // Whether the figure comes before the paragraph or table in reading order.
  static bool _is_figure_before_textual_element(Self self, const model::Element& figure,
                                                const model::Element& textual_element);
  // Both lists, each in reading order, merged in one pass.
  static std::vector<model::Element> _merge_figures_with_textual_elements(
      Self self, const std::vector<model::Element>& textual_elements, const std::vector<model::Element>& figures);
  // [left, right, bottom, top] in whole points (halves to even) from the first eight numbers of
  // a polygon in inches, as a list of four integers of any size; IndexError for fewer than
  // eight, TypeError for non-numbers.
  static Json _polygon_to_coordinates(Self self, const Json& polygon);
  // The same box unrounded as a rectangle (x0, y0, x1, y1) in points.
  static platform::pdf::Rect _polygon_to_rect(Self self, const Json& polygon);

  const std::string endpoint;
  const std::string key;
};

}  // namespace sorvane::loader::pdf

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::pdf::AzureAIDocumentIntelligenceLoader> = [] {
  using Loader = loader::pdf::AzureAIDocumentIntelligenceLoader;
  return step_table(
      static_step<&Loader::_extract_paragraphs>("_extract_paragraphs", {"raw_output", "element_metadata"}),
      static_step<&Loader::_extract_tables>("_extract_tables", {"raw_output", "element_metadata"}),
      static_step<&Loader::_extract_figures>("_extract_figures", {"source", "raw_output", "element_metadata"}),
      static_step<&Loader::_is_figure_before_textual_element>("_is_figure_before_textual_element",
                                                              {"figure", "textual_element"}),
      static_step<&Loader::_merge_figures_with_textual_elements>("_merge_figures_with_textual_elements",
                                                                 {"textual_elements", "figures"}),
      static_step<&Loader::_polygon_to_coordinates>("_polygon_to_coordinates", {"polygon"}),
      static_step<&Loader::_polygon_to_rect>("_polygon_to_rect", {"polygon"}));
}();

}  // namespace sorvane::common
