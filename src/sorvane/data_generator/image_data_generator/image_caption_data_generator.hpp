#pragma once
// Captions the image elements of an element list through an image-to-caption converter, with
// the text and the picture of each image's page (from the list's page elements) as context.
// Up to `element_processing_limit` images are captioned at once; images enter the work in list
// order and the result keeps the input order. A captioned image becomes a new image element:
// the caption lines, a blank line and a reference "[<media id>](Caption: <first line>)".

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/multimodal/image_to_caption.hpp"
#include "base/step_names.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/data_generator/base_data_generator.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::data_generator::image_data_generator {

// (caption text, image element with its captions stored) -> new element text.
using ImageFormatFunc = std::function<std::string(const std::string& caption_text, const model::Element& element)>;

// Page number (as stored) -> page text / page picture.
using PageTextMapping = std::map<Json, std::string>;
using PageImageMapping = std::map<Json, std::string>;

// A subclass's own `_process_all_images`, or the `_process_image_element` that ours awaits for
// each image, runs the captioning of the images: both are coroutines the host awaits on its own
// loop.
enum class ImageCaptionStep { kProcessAllImages, kProcessImageElement, kCount };
constexpr common::StepNames<ImageCaptionStep> step_names(ImageCaptionStep) {
  return {{ImageCaptionStep::kProcessAllImages, "_process_all_images"},
          {ImageCaptionStep::kProcessImageElement, "_process_image_element"}};
}

// The caption options of one image, by CaptionConstants name: the converter takes each by name.
struct CaptionOptions {
  Json value;
};

class ImageCaptionDataGenerator : public BaseDataGenerator {
 public:
  static constexpr long long DEFAULT_ELEMENT_PROCESSING_LIMIT = 100;

  explicit ImageCaptionDataGenerator(std::shared_ptr<platform::multimodal::BaseImageToCaption> image_to_caption);

  // Options: "element_processing_limit" (none or not above 0: the default; TypeError for a
  // value that is no number), "use_image_text_as_context" (truthiness). Others are ignored.
  std::optional<Json> generate(const Json& elements, const Json& options) override;
  // The same with a format function replacing the standard caption text.
  Json generate(const Json& elements, const Json& options, const ImageFormatFunc& image_format_func);

  // The page maps of the page elements. A page element that has no "\n\n" in its text gives
  // no page text, and one without a picture gives no page image: its page simply has no such
  // context (a malformed page never fails the call).
  static std::pair<PageTextMapping, PageImageMapping> get_page_data(
      const std::vector<std::pair<size_t, model::Element>>& non_image_elements);

  // The five caption options of one image, in CaptionConstants order.
  static Json create_image_caption_metadata(const model::Element& element, const PageTextMapping& page_text,
                                            const PageImageMapping& page_images, bool use_image_text_as_context);

  // What one image's converter call gets: the image source and the caption options. Checks the
  // element first (ValueError "Image source is required" when the first media entry has no
  // content).
  struct CaptionRequest {
    std::string image_source;
    Json options;
  };
  CaptionRequest prepare_image_element(const model::Element& element, const PageTextMapping& page_text,
                                       const PageImageMapping& page_images, bool use_image_text_as_context) const;
  // The element a converter's result makes of the image: the element itself when the caption is
  // empty, else the captioned element.
  model::Element caption_image_element(const platform::multimodal::TextResult& result, const model::Element& element,
                                       const ImageFormatFunc& image_format_func) const;

  // The two steps of one image: the checks, the caption options and the begun converter call
  // (ValueError "Image source is required" when the first media entry has no content), then
  // its result made into the element.
  // Both run the replaceable steps below.
  std::unique_ptr<platform::multimodal::PendingCaption> start_image_element(
      platform::multimodal::CaptionSession& session, const model::Element& element, const PageTextMapping& page_text,
      const PageImageMapping& page_images, bool use_image_text_as_context) const;
  model::Element finish_image_element(platform::multimodal::PendingCaption& pending, const model::Element& element,
                                      const ImageFormatFunc& image_format_func) const;

  // All the images, at most `element_processing_limit` at once (the default for a value not
  // above 0), entering the work in list order; the results in input order. A derived class may
  // replace it.
  virtual std::vector<model::Element> process_all_images(const std::vector<model::Element>& image_elements,
                                                 const PageTextMapping& page_text, const PageImageMapping& page_images,
                                                 const ImageFormatFunc& image_format_func,
                                                 long long element_processing_limit,
                                                 bool use_image_text_as_context) const;

  // The element's media entries are copied, never shared: the caller's dictionaries stay as
  // they were.
  static model::Element create_captioned_element(const platform::multimodal::TextResult& result,
                                                 const model::Element& element,
                                                 const ImageFormatFunc& image_format_func);
  static std::string format_caption_text(const std::string& caption_text, const model::Element& element);
  // The captioned element as the object makes it, the step every captioned image goes through:
  // without a format function its text is the object's own `caption_text_of`.
  model::Element captioned_element(const platform::multimodal::TextResult& result, const model::Element& element,
                                   const ImageFormatFunc& image_format_func) const;

  // The steps of `generate` that a host's class may replace (see the table below); each runs the
  // static of the same name here. `caption_text_of` makes the text of a captioned image when the
  // call has no format function.
  std::pair<PageTextMapping, PageImageMapping> page_data_of(
      const std::vector<std::pair<size_t, model::Element>>& non_image_elements) const {
    return get_page_data(non_image_elements);
  }
  CaptionOptions caption_metadata_of(const model::Element& element, const PageTextMapping& page_text,
                                     const PageImageMapping& page_images, bool use_image_text_as_context) const {
    return {create_image_caption_metadata(element, page_text, page_images, use_image_text_as_context)};
  }
  std::string caption_text_of(const std::string& caption_text, const model::Element& element) const {
    return format_caption_text(caption_text, element);
  }

  // The limit a call runs with: the option, or the default for none / a value not above 0.
  static long long resolve_processing_limit(const Json& value);

  const std::shared_ptr<platform::multimodal::BaseImageToCaption>& image_to_caption() const { return image_to_caption_; }

 private:
  std::shared_ptr<platform::multimodal::BaseImageToCaption> image_to_caption_;
};

}  // namespace sorvane::data_generator::image_data_generator

namespace sorvane::common {
template <>
inline constexpr auto kStepTable<data_generator::image_data_generator::ImageCaptionDataGenerator> = step_table(
    step<&data_generator::image_data_generator::ImageCaptionDataGenerator::page_data_of>(
        "_get_page_data", {"non_image_elements_with_idx"}),
    step<&data_generator::image_data_generator::ImageCaptionDataGenerator::caption_metadata_of>(
        "_create_image_caption_metadata",
        {"element", "page_text_mapping", "full_page_image_mapping", "use_image_text_as_context"}),
    step<&data_generator::image_data_generator::ImageCaptionDataGenerator::caption_text_of>(
        "_format_caption_text", {"caption_text", "element"}),
    step<&data_generator::image_data_generator::ImageCaptionDataGenerator::captioned_element>(
        "_create_captioned_element", {"result", "element", "image_format_func"}));
}  // namespace sorvane::common
