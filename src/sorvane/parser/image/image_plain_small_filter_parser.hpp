#pragma once
// Drops image elements whose picture is plain (grey levels vary too little) or whose extent,
// from their coordinates, is below a minimum.

#include <cstdint>
#include <mutex>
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

  // The settings as the host gave them. A caller may change one while another thread parses
  // with the same object: each parse call reads all three once, when it starts, and its steps
  // use that reading; a step called on its own reads them afresh.
  struct Settings {
    Json min_width;
    Json min_height;
    Json contrast_threshold;
  };
  Settings settings() const;
  void set_min_width(Json value);
  void set_min_height(Json value);
  void set_contrast_threshold(Json value);

  // The verdict of the content test and the debug line it writes (empty: none).
  struct ContentVerdict {
    bool meaningful = true;
    std::string log_line;
  };

 private:
  template <class ContentTest>
  bool keep_decision(const model::Element& element, const Settings& settings, ContentTest&& content_test);
  // The settings of the parse call this thread is running on this object, else a fresh reading.
  Settings call_settings() const;
  // The content test without its log line; safe to run on several threads at once.
  ContentVerdict analyse_content(const std::string& media_content, const Json& contrast_threshold) const;

  mutable std::mutex settings_mutex_;
  Settings settings_;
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
