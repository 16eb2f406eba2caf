#pragma once
// Brings every embedded base64 image of an element list to one target type (PNG or JPEG).

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "sorvane/common/host_overrides.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser::image {

// The steps of ImageMIMENormalizationParser that a subclass may replace.
enum class ImageMIMENormalizationParserStep : size_t {
  kNormalizeImage,
  kDecodeBase64,
  kSafelyConvertImageWithPil,
  kSafelyConvertEmfImageToPngWithInkscape,
  kCount,
};
constexpr common::StepNames<ImageMIMENormalizationParserStep> step_names(ImageMIMENormalizationParserStep) {
  using Step = ImageMIMENormalizationParserStep;
  return {{Step::kNormalizeImage, "_normalize_image"},
          {Step::kDecodeBase64, "_decode_base64"},
          {Step::kSafelyConvertImageWithPil, "_safely_convert_image_with_pil"},
          {Step::kSafelyConvertEmfImageToPngWithInkscape, "_safely_convert_emf_image_to_png_with_inkscape"}};
}

const std::set<std::string>& supported_target_mime_types();

class ImageMIMENormalizationParser : public BaseParser {
 public:
  // ValueError for a target outside supported_target_mime_types(); the target always joins
  // the accepted types. The logger takes the name of the instance's class (a subclass's own).
  explicit ImageMIMENormalizationParser(const std::string& target_mime_type = "image/png",
                                        const std::optional<std::set<std::string>>& supported_mime_types = std::nullopt,
                                        const std::string& logger_name = "ImageMIMENormalizationParser");

  Json parse(const Json& loaded_elements, const Json& options) override;

  const std::string& target_mime_type() const { return target_mime_type_; }
  const std::string& target_format() const { return target_format_; }
  const std::set<std::string>& supported_mime_types() const { return supported_mime_types_; }
  const platform::logging::Logger& logger() const { return logger_; }

  // The content text to store for one image: unchanged when its type is accepted or when no
  // stage could convert it, else the base64 of the converted picture.
  std::string normalize_image(const std::string& image_base64, const std::string& media_id) const;
  // The bytes of a content text (a data-URL header up to the first comma is dropped).
  static std::string decode_base64(const std::string& image_base64);
  // The picture in the target format, or `image_data` itself when it cannot be converted.
  std::string safely_convert_image_with_pil(const std::string& image_data) const;
  // An Inkscape PNG rendering, or `emf_bytes` itself when rendering fails.
  std::string safely_convert_emf_image_to_png_with_inkscape(const std::string& emf_bytes) const;

  // Seconds Inkscape may run for one picture.
  double inkscape_timeout_seconds = 60;

 protected:
  using Lines = std::vector<std::pair<platform::logging::Level, std::string>>;
  // The replaceable steps as `parse` calls them. The native stages write their log lines into
  // `lines`, so that pictures can be converted on several threads while the log keeps the order
  // of the list; a replacement that logs for itself first writes out the lines gathered so far.
  virtual std::string normalize_step(const std::string& image_base64, const std::string& media_id,
                                     Lines& lines) const {
    return normalize_quietly(image_base64, media_id, lines);
  }
  virtual std::string decode_step(const std::string& image_base64, Lines&) const { return decode_base64(image_base64); }
  virtual std::string convert_step(const std::string& image_data, Lines& lines) const {
    return convert_with_pil(image_data, lines);
  }
  virtual std::string emf_convert_step(const std::string& emf_bytes, Lines& lines) const {
    return convert_with_inkscape(emf_bytes, lines);
  }
  // Whether a step is replaced: the pictures are then converted one at a time, in list order,
  // on the calling thread.
  virtual bool steps_replaced() const { return false; }
  void emit(const Lines& lines) const;

 private:
  std::string normalize_quietly(const std::string& image_base64, const std::string& media_id, Lines& lines) const;
  std::string convert_with_pil(const std::string& image_data, Lines& lines) const;
  std::string convert_with_inkscape(const std::string& emf_bytes, Lines& lines) const;

  std::string target_mime_type_;
  std::string target_format_;
  std::set<std::string> supported_mime_types_;
  platform::logging::Logger logger_;
};

}  // namespace sorvane::parser::image
