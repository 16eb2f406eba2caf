#pragma once
// Drops image elements whose picture is plain (grey levels vary too little) or whose extent,
// from their coordinates, is below a minimum.

#include <cstdint>
#include <string>
#include <vector>
#include <utility>

#include "sorvane/common/step_table.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser::image {

class ImagePlainSmallFilterParser : public BaseParser {
 public:
  // Settings are kept as given (numbers as the host passed them) and read at every use.
  explicit ImagePlainSmallFilterParser(Json min_width = 4, Json min_height = 4, Json contrast_threshold = 0.05);

  Json parse(const Json& loaded_elements, const Json& options) override;

  // The steps of `parse`, which a host's subclass may replace (see the step table below).
  // The keep decision for one image element: the content test first, then the size test.
  bool should_keep_image_element(const model::Element& element);
  // (|x2 - x1|, |y2 - y1|) truncated to integers; ValueError unless there are exactly four
  // values, TypeError for values that are no numbers.
  std::pair<int64_t, int64_t> calculate_image_dimensions(const Json& coordinates);
  // Whether the picture (base64 text or an address) is meaningful; a picture that cannot be
  // fetched or analysed counts as meaningful.
  bool has_meaningful_content(const std::string& media_content);

  Json min_width;
  Json min_height;
  Json contrast_threshold;

  // The verdict of the content test and the debug line it writes (empty: none).
  struct ContentVerdict {
    bool meaningful = true;
    std::string log_line;
  };
  // The content test without its log line; safe to run on several threads at once.
  ContentVerdict analyse_content(const std::string& media_content) const;

 private:
  template <class ContentTest>
  bool keep_decision(const model::Element& element, ContentTest&& content_test);
};

}  // namespace sorvane::parser::image

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<parser::image::ImagePlainSmallFilterParser> = step_table(
    step<&parser::image::ImagePlainSmallFilterParser::should_keep_image_element>("_should_keep_image_element",
                                                                                {"element"}),
    step<&parser::image::ImagePlainSmallFilterParser::calculate_image_dimensions>("_calculate_image_dimensions",
                                                                                 {"coordinates"}),
    step<&parser::image::ImagePlainSmallFilterParser::has_meaningful_content>("_has_meaningful_content",
                                                                             {"media_content"}));

}  // namespace sorvane::common
