#pragma once
// PowerPoint presentations slide by slide (hidden slides left out unless asked for): a text
// element per shape with text (run links as markdown, `links`, `placeholder`), image elements
// for pictures (after a linked paragraph when the picture is clickable), a table element per
// table (merged cells repeated) and a paragraph element per chart (title, markdown of
// categories against series, type).

#include <string>
#include <string_view>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "platform/ooxml/pptx_presentation.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::pptx {

inline constexpr std::string_view UNTITLED_CHART = "Untitled Chart";

class PythonPPTXLoader : public BaseLoader {
 public:
  explicit PythonPPTXLoader(bool include_hidden_slides = false) : include_hidden_slides_(include_hidden_slides) {}

  // Refuses any extension but "PPTX" (any case) before opening the file or logging. Only the
  // option `original_source` is read; `loaded_elements` is ignored.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  // The same elements, handed to `sink` as each shape gives them.
  void load_each(const std::string& source, const Json& options, const ElementSink& sink);
  std::string type_name() const override { return "PythonPPTXLoader"; }
  AttributeMap attribute_map() const override;

  bool include_hidden_slides() const { return include_hidden_slides_; }

  // The steps log through the instance's class logger, which a load looks up once and hands to
  // the steps it runs on its thread: the lookup may need the host's lock, which a line per shape
  // must not take. A step called outside a load looks the logger up itself.
  using Logger = platform::logging::Logger;
  // The elements of one shape: a text element, an image element (after a linked paragraph for a
  // clickable picture), a table or a chart element, or none.
  std::vector<model::Element> extract_shape_elements(const platform::ooxml::PptxShape& shape,
                                                     const model::ElementMetadata& shape_metadata) const;
  // "[content](link)", as `load` writes a linked run or a clickable picture. A static step: it
  // reads nothing of a loader.
  static std::string convert_hyperlink_to_markdown(const PythonPPTXLoader* self, const std::string& content,
                                                   const std::string& link);
  static std::string hyperlink_markdown(std::string_view content, std::string_view link);
  model::Element extract_text_element(const platform::ooxml::PptxShape& text_shape,
                                      const model::ElementMetadata& text_metadata) const;
  std::vector<model::Element> extract_image_element(const platform::ooxml::PptxShape& image,
                                                    const model::ElementMetadata& image_metadata) const;
  // The grid with each merged cell's text in every position it covers (spans clamped to the grid).
  Table normalize_table(const platform::ooxml::PptxTable& table) const;
  model::Element extract_table_element(const platform::ooxml::PptxTable& table,
                                       const model::ElementMetadata& table_metadata) const;
  // The chart's rows: "Category" and each series' name (as given, null included), then each
  // category label with every series' value at its position as text ("" for null or past the
  // end of the values). `series_data` is a list of records with "name" and "values".
  static Json build_raw_chart_table(const PythonPPTXLoader* self, const Json& categories, const Json& series_data);
  static Json raw_chart_table(const Json& categories, const Json& series_data);
  // The chart's paragraph; a chart that cannot be read or tabled (whatever its raw table step
  // raised or answered) gives the placeholder "[Unsupported Chart: title]" and the load goes on.
  model::Element extract_chart_element(const platform::ooxml::PptxChart& chart,
                                       const model::ElementMetadata& chart_metadata) const;

 private:
  bool include_hidden_slides_;
};

}  // namespace sorvane::loader::pptx

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::pptx::PythonPPTXLoader> = step_table(
    static_step<&loader::pptx::PythonPPTXLoader::convert_hyperlink_to_markdown>("_convert_hyperlink_to_markdown",
                                                                                {"content", "link"}),
    static_step<&loader::pptx::PythonPPTXLoader::build_raw_chart_table>("_build_raw_chart_table",
                                                                        {"categories", "series_data"}),
    step<&loader::pptx::PythonPPTXLoader::extract_shape_elements>("_extract_shape_elements",
                                                                  {"shape", "shape_metadata"}),
    step<&loader::pptx::PythonPPTXLoader::extract_text_element>("_extract_text_element",
                                                                {"text_shape", "text_metadata"}),
    step<&loader::pptx::PythonPPTXLoader::extract_image_element>("_extract_image_element",
                                                                 {"image", "image_metadata"}),
    step<&loader::pptx::PythonPPTXLoader::normalize_table>("_normalize_table", {"table"}),
    step<&loader::pptx::PythonPPTXLoader::extract_table_element>("_extract_table_element",
                                                                 {"table", "table_metadata"}),
    step<&loader::pptx::PythonPPTXLoader::extract_chart_element>("_extract_chart_element",
                                                                 {"chart", "chart_metadata"}));

}  // namespace sorvane::common
