#pragma once
// Image files to image elements: one element per frame, the picture in base64 in its media.

#include <string>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "sorvane/common/host_overrides.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::image {

// The steps of ImageLoader that a subclass may replace.
enum class ImageLoaderStep { kLoadSinglePageImage, kIsImageFile, kCount };
constexpr common::StepNames<ImageLoaderStep> step_names(ImageLoaderStep) {
  return {{ImageLoaderStep::kLoadSinglePageImage, "_load_single_page_image"},
          {ImageLoaderStep::kIsImageFile, "is_image_file"}};
}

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
  virtual bool is_image_file(const std::string& source) const;

  // One element per frame, each frame encoded in the picture's own format (PNG when unknown).
  std::vector<model::Element> load_multipage_image(const std::string& bytes, const std::string& format, int frames,
                                                   const model::ElementMetadata& element_metadata) const;
  // One element holding the file's bytes as they are.
  std::vector<model::Element> load_single_page_image(const std::string& bytes,
                                                     const model::ElementMetadata& element_metadata) const;
  // The single-picture step of `load`, given the file at `source` and the bytes already read
  // from it; a derived class may replace it.
  virtual std::vector<model::Element> single_page_image(const std::string& /*source*/, const std::string& bytes,
                                                        const model::ElementMetadata& element_metadata) const {
    return load_single_page_image(bytes, element_metadata);
  }
};

// The image element of encoded picture bytes: text "[<media id>]", structure "image", the base
// metadata's three fields and a one-item media list.
model::Element image_element(const std::string& bytes, const model::ElementMetadata& base);

}  // namespace sorvane::loader::image
