/*
 * Loads a picture file into image elements that carry the encoded bytes as base64 media. load()
 * checks that the path exists and has an image type, reads the file once, and lets the frame count
 * choose between one element for the whole file and one per frame. Both ways end in image_element,
 * and all elements draw on the same base metadata. The three steps go through the step table, so a
 * replaced step is used in place of the one here.
 */
#include "sorvane/loader/image/image_loader.hpp"

#include <filesystem>
#include <new>

#include "platform/magic/magic.hpp"
#include "platform/vips/picture.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/model/media.hpp"
#include "base/base64.hpp"
#include "base/text_file.hpp"

namespace sorvane::loader::image {

// The media id is taken first because the element's text is that id in brackets, which ties the
// text to the picture in the metadata.
model::Element image_element(const std::string& bytes, const model::ElementMetadata& base) {
  model::Media media{model::MediaType::IMAGE, base::base64_encode(bytes), model::MediaContentType::BASE64};
  const std::string id = media.media_id();
  // A new metadata object is filled from three fields of the base, so the base stays unchanged and
  // can serve the next frame.
  model::ElementMetadata metadata(base.source(), base.source_type(), base.loaded_datetime());
  Json list = Json::array();
  list.push_back(media.to_dict());
  metadata.set("media", std::move(list));
  return model::Element("[" + id + "]", std::string(model::structure::IMAGE), std::move(metadata));
}

ImageLoader::ImageLoader() = default;

bool ImageLoader::is_image_file(const std::string& source) const {
  try {
    const std::string mime = platform::magic::mime_type_of_file(source);
    logger().info("MIME type of " + source + ": " + mime);
    // The type must begin with "image/"; finding it further on would not count.
    return mime.rfind("image/", 0) == 0;
  } catch (const std::bad_alloc&) {
    throw;  // a lack of memory says nothing of the file
  } catch (const std::exception& error) {
    logger().error(std::string("Error checking if file is a valid image file: ") + error.what());
    return false;
  }
}

Json ImageLoader::load(const std::string& source, const Json&, const Json& options) {
  std::error_code ec;
  // With an error code, exists returns false instead of throwing, so a path that cannot be
  // examined is reported as missing too.
  if (!std::filesystem::exists(source, ec)) {
    const std::string message = "File " + source + " does not exist.";
    logger().error(message);
    throw FileNotFoundError(message);
  }
  if (!common::call_step<&ImageLoader::is_image_file>(*this, source)) {
    logger().error("File " + source + " is not a valid image file.");
    throw ValueError("File is not a valid image file.");
  }
  logger().info("Loading image file: " + source);
  const model::ElementMetadata base = create_base_element_metadata(metadata_source(source, options),
                                                                   std::string(model::IMAGE));
  // Read whole or not at all: a stream copy would stop quietly when memory runs out, and the part
  // it read would pass for a truncated picture.
  OpenedImage img{base::read_file_bytes(source)};
  const platform::vips::PictureInfo info = platform::vips::picture_info(img.bytes);
  img.format = info.format;
  img.n_frames = info.frames;
  std::vector<model::Element> elements;
  // A frame count of 1 or less takes the single-page way, which keeps the file's bytes as they are
  // and encodes nothing again.
  if (img.n_frames > 1) {
    logger().info("Image is a multi-page image.");
    elements = common::call_step<&ImageLoader::load_multipage_image>(*this, img, base);
  } else {
    logger().info("Image is a single-page image.");
    // The bytes already read make the element, unless a replacement reads the file itself.
    elements = common::step_replaced<&ImageLoader::load_single_page_image>(*this)
                   ? common::call_step<&ImageLoader::load_single_page_image>(*this, source, base)
                   : std::vector<model::Element>{image_element(img.bytes, base)};
  }
  logger().info("Successfully loaded image with total " + std::to_string(elements.size()) + " elements.");
  return model::Element::to_list_dict(std::move(elements));
}

std::vector<model::Element> ImageLoader::load_multipage_image(const OpenedImage& img,
                                                              const model::ElementMetadata& element_metadata) const {
  std::vector<model::Element> elements;
  // The cast expects a count that is not negative; load() comes here only with more than one
  // frame.
  elements.reserve(static_cast<size_t>(img.n_frames));
  for (const std::string& frame : platform::vips::encode_frames(img.bytes, img.n_frames, img.format))
    elements.push_back(image_element(frame, element_metadata));
  return elements;
}

// Reads the file itself, so it needs only a path. load() uses the bytes it already holds unless
// this step is replaced.
std::vector<model::Element> ImageLoader::load_single_page_image(const std::string& source,
                                                                const model::ElementMetadata& element_metadata) const {
  return {image_element(base::read_file_bytes(source), element_metadata)};
}

}  // namespace sorvane::loader::image
