#pragma once
// Drops image elements whose picture is plain (grey levels vary too little) or whose extent,
// from their coordinates, is below a minimum.

#include <cstdint>
#include <string>
#include <vector>
#include <utility>

#include "sorvane/common/host_overrides.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser::image {

// The keep decision of ImagePlainSmallFilterParser and its two tests, which a subclass may
// replace; `parse` runs them.
enum class ImagePlainSmallFilterParserStep : size_t {
  kShouldKeepImageElement,
  kCalculateImageDimensions,
  kHasMeaningfulContent,
  kCount,
};
constexpr common::StepNames<ImagePlainSmallFilterParserStep> step_names(ImagePlainSmallFilterParserStep) {
  using Step = ImagePlainSmallFilterParserStep;
  return {{Step::kShouldKeepImageElement, "_should_keep_image_element"},
          {Step::kCalculateImageDimensions, "_calculate_image_dimensions"},
          {Step::kHasMeaningfulContent, "_has_meaningful_content"}};
}

class ImagePlainSmallFilterParser : public BaseParser {
 public:
  // Settings are kept as given (numbers as the host passed them) and read at every use.
  explicit ImagePlainSmallFilterParser(Json min_width = 4, Json min_height = 4, Json contrast_threshold = 0.05);

  Json parse(const Json& loaded_elements, const Json& options) override;

  // The keep decision for one image element: the content test first, then the size test.
  virtual bool should_keep_image_element(const model::Element& element);
  // (|x2 - x1|, |y2 - y1|) truncated to integers; ValueError unless there are exactly four
  // values, TypeError for values that are no numbers.
  virtual std::pair<int64_t, int64_t> calculate_image_dimensions(const Json& coordinates);
  // Whether the picture (base64 text or an address) is meaningful; a picture that cannot be
  // fetched or analysed counts as meaningful.
  virtual bool has_meaningful_content(const std::string& media_content);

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

 protected:
  // Whether the keep decision and its tests are this class's own. Only then does `parse`
  // analyse the pictures of a list on several threads (verdicts and log lines stay in list
  // order); a host subclass that overrides a step gets the plain sequential walk.
  virtual bool native_steps() const { return true; }

 private:
  template <class ContentTest>
  bool keep_decision(const model::Element& element, ContentTest&& content_test);
};

}  // namespace sorvane::parser::image
