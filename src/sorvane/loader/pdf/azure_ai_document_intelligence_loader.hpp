#pragma once
// Turns the layout analysis of Azure AI Document Intelligence into elements: one uncategorized
// element per paragraph, tables in place of the paragraphs they cover, and figures cropped from
// their pages, set among them in reading order. The analysis comes from the caller (option
// `raw_output`) or from the raw loader.

#include <string>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "platform/pdf/text_page.hpp"
#include "sorvane/common/host_overrides.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/model/element_metadata.hpp"

namespace sorvane::loader::pdf {

// A subclass's own helpers are the steps `load` runs: the extraction of paragraphs,
// tables and figures, their polygon conversions, and the placing of the figures.
enum class AzureAIDocumentIntelligenceLoaderStep {
  kExtractParagraphs,
  kExtractTables,
  kExtractFigures,
  kMergeFiguresWithTextualElements,
  kIsFigureBeforeTextualElement,
  kPolygonToCoordinates,
  kPolygonToRect,
  kCount
};
constexpr common::StepNames<AzureAIDocumentIntelligenceLoaderStep> step_names(AzureAIDocumentIntelligenceLoaderStep) {
  using Step = AzureAIDocumentIntelligenceLoaderStep;
  return {{Step::kExtractParagraphs, "_extract_paragraphs"},
          {Step::kExtractTables, "_extract_tables"},
          {Step::kExtractFigures, "_extract_figures"},
          {Step::kMergeFiguresWithTextualElements, "_merge_figures_with_textual_elements"},
          {Step::kIsFigureBeforeTextualElement, "_is_figure_before_textual_element"},
          {Step::kPolygonToCoordinates, "_polygon_to_coordinates"},
          {Step::kPolygonToRect, "_polygon_to_rect"}};
}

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

  // With `steps`, the helpers below take their polygon conversions and reading-order test from
  // its replaceable steps (a derived class's own).
  //
  // One paragraph element per entry of "paragraphs", in order.
  static ElementHandles _extract_paragraphs(const Json& raw_output, const model::ElementMetadata& element_metadata,
                                            const AzureAIDocumentIntelligenceLoader* steps = nullptr);
  // One table element per entry of "tables": the cell grid (spanned cells repeated) as
  // markdown text and `raw_table`, with page, coordinates, regions and caption.
  static ElementHandles _extract_tables(const Json& raw_output, const model::ElementMetadata& element_metadata,
                                        const AzureAIDocumentIntelligenceLoader* steps = nullptr);
  // One image element per entry of "figures": the figure's region of its page as a base64 PNG
  // media record, with `last_paragraph_index`. The PDF is opened only when there are figures.
  static ElementHandles _extract_figures(const std::string& source, const Json& raw_output,
                                         const model::ElementMetadata& element_metadata,
                                         const AzureAIDocumentIntelligenceLoader* steps = nullptr);
  // Whether the figure comes before the paragraph or table in reading order.
  static bool _is_figure_before_textual_element(const model::Element& figure, const model::Element& textual_element);
  // Both lists, each in reading order, merged in one pass.
  static ElementHandles _merge_figures_with_textual_elements(const ElementHandles& textual_elements,
                                                             const ElementHandles& figures,
                                                             const AzureAIDocumentIntelligenceLoader* steps = nullptr);

  // The steps of `load` that a derived class may replace, each running the static of the same
  // name with this object's steps.
  virtual ElementHandles paragraphs_of(const Json& raw_output, const model::ElementMetadata& element_metadata) const {
    return _extract_paragraphs(raw_output, element_metadata, this);
  }
  virtual ElementHandles tables_of(const Json& raw_output, const model::ElementMetadata& element_metadata) const {
    return _extract_tables(raw_output, element_metadata, this);
  }
  virtual ElementHandles figures_of(const std::string& source, const Json& raw_output,
                                    const model::ElementMetadata& element_metadata) const {
    return _extract_figures(source, raw_output, element_metadata, this);
  }
  virtual ElementHandles figures_merged(const ElementHandles& textual_elements, const ElementHandles& figures) const {
    return _merge_figures_with_textual_elements(textual_elements, figures, this);
  }
  virtual bool figure_before(const model::Element& figure, const model::Element& textual_element) const {
    return _is_figure_before_textual_element(figure, textual_element);
  }
  virtual Json coordinates_of_polygon(const Json& polygon) const { return _polygon_to_coordinates(polygon); }
  virtual platform::pdf::Rect rect_of_polygon(const Json& polygon) const { return _polygon_to_rect(polygon); }

  // [left, right, bottom, top] in whole points (halves to even) from the first eight numbers of
  // a polygon in inches, as a list of four integers of any size; IndexError for fewer than
  // eight, TypeError for non-numbers.
  static Json _polygon_to_coordinates(const Json& polygon);
  // The same box unrounded as a rectangle (x0, y0, x1, y1) in points.
  static platform::pdf::Rect _polygon_to_rect(const Json& polygon);

  const std::string endpoint;
  const std::string key;
};

}  // namespace sorvane::loader::pdf
