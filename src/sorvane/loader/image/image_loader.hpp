#pragma once
// Image files to image elements: one element per frame, the picture in base64 in its media.

#include <string>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::image {

// A picture opened for loading: the file's bytes, the format they are in ("" when unknown) and
// its number of frames (pages or animation frames).
struct OpenedImage {
  std::string bytes;
  std::string format;
  int n_frames = 1;
};

class ImageLoader : public BaseLoader {
 public:
  ImageLoader();

  // FileNotFoundError when nothing exists at `source`; ValueError when `is_image_file` says no.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "ImageLoader"; }
  // The logger named after the class of the instance: a subclass (a Python one included) logs
  // under its own name.
  platform::logging::Logger logger() const { return platform::logging::LoggerManager().get_logger(type_name()); }

  // Whether the file's content has an image MIME type; false (with an error line) when the
  // detection fails.
  bool is_image_file(const std::string& source) const;

  // One element per frame, each frame encoded in the picture's own format (PNG when unknown).
  std::vector<model::Element> load_multipage_image(const OpenedImage& img,
                                                   const model::ElementMetadata& element_metadata) const;
  // One element holding the bytes of the file at `source` as they are.
  std::vector<model::Element> load_single_page_image(const std::string& source,
                                                     const model::ElementMetadata& element_metadata) const;
};

// The image element of encoded picture bytes: text "[<media id>]", structure "image", the base
// metadata's three fields and a one-item media list.
model::Element image_element(const std::string& bytes, const model::ElementMetadata& base);

}  // namespace sorvane::loader::image

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::image::ImageLoader> = step_table(
    step<&loader::image::ImageLoader::is_image_file>("is_image_file", {"source"}),
    step<&loader::image::ImageLoader::load_single_page_image>("_load_single_page_image",
                                                               {"source", "element_metadata"}),
    step<&loader::image::ImageLoader::load_multipage_image>("_load_multipage_image", {"img", "element_metadata"}));

}  // namespace sorvane::common
