#include "platform/vips/picture.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cctype>
#include <cmath>

#include "platform/vips/vips_image.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::vips {

namespace {

std::string format_of_loader(const char* loader) {
  const std::string name = loader ? loader : "";
  static const std::array<std::pair<const char*, const char*>, 9> formats{{{"gifload", "GIF"},
                                                                          {"pngload", "PNG"},
                                                                          {"jpegload", "JPEG"},
                                                                          {"webpload", "WEBP"},
                                                                          {"tiffload", "TIFF"},
                                                                          {"heifload", "HEIF"},
                                                                          {"svgload", "SVG"},
                                                                          {"jp2kload", "JPEG2000"},
                                                                          {"ppmload", "PPM"}}};
  for (const auto& [prefix, format] : formats)
    if (name.rfind(prefix, 0) == 0) return format;
  return {};
}

std::string mode_of(VipsImage* image) {
  const int bands = vips_image_get_bands(image);
  const VipsInterpretation interpretation = vips_image_get_interpretation(image);
  const VipsBandFormat format = vips_image_get_format(image);
  if (interpretation == VIPS_INTERPRETATION_CMYK && bands >= 4) return "CMYK";
  if (bands <= 2 && (format == VIPS_FORMAT_USHORT || format == VIPS_FORMAT_SHORT)) return bands == 1 ? "I;16" : "LA";
  switch (bands) {
    case 1: return "L";
    case 2: return "LA";
    case 3: return "RGB";
    default: return "RGBA";
  }
}

void check_pixels(VipsImage* image) {
  const int64_t pixels = static_cast<int64_t>(vips_image_get_width(image)) * vips_image_get_height(image);
  if (pixels > MAX_PICTURE_PIXELS)
    throw ValueError("Image size (" + std::to_string(pixels) + " pixels) exceeds limit of " +
                     std::to_string(MAX_PICTURE_PIXELS) + " pixels, could be decompression bomb DOS attack.");
}

// A lazily read picture (one frame, or `n` frames from `page` stacked).
Image open(std::string_view bytes, int page = 0, int n = 1) {
  start_vips();
  if (bytes.empty()) throw ValueError("cannot identify image file: no bytes");
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (!loader) {
    vips_error_clear();
    throw ValueError("cannot identify image file");
  }
  // The class name of the loader ("VipsForeignLoadNsgifBuffer"): only some loaders take pages.
  std::string name = loader;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool paged = name.find("gif") != std::string::npos || name.find("webp") != std::string::npos ||
                     name.find("tiff") != std::string::npos || name.find("heif") != std::string::npos;
  // Every reader here goes through the picture once, top to bottom.
  Image image(paged ? vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "page", page, "n", n, "fail_on",
                                                 VIPS_FAIL_ON_ERROR, "access", VIPS_ACCESS_SEQUENTIAL, nullptr)
                    : vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on", VIPS_FAIL_ON_ERROR,
                                                 "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!image.get()) image_failure("cannot identify image file");
  check_pixels(image.get());
  return image;
}

// Eight-bit sRGB (or grey) pixels: 16-bit pictures are scaled down, CMYK becomes RGB.
Image to_eight_bit(VipsImage* image) {
  Image out;
  const VipsInterpretation interpretation = vips_image_get_interpretation(image);
  if (interpretation == VIPS_INTERPRETATION_CMYK || interpretation == VIPS_INTERPRETATION_LAB ||
      interpretation == VIPS_INTERPRETATION_XYZ || interpretation == VIPS_INTERPRETATION_scRGB ||
      interpretation == VIPS_INTERPRETATION_RGB16 || interpretation == VIPS_INTERPRETATION_GREY16) {
    const bool grey = interpretation == VIPS_INTERPRETATION_GREY16;
    if (vips_colourspace(image, out.out(), grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, nullptr) != 0)
      image_failure("cannot convert the image");
  } else if (vips_image_get_format(image) != VIPS_FORMAT_UCHAR) {
    if (vips_cast_uchar(image, out.out(), nullptr) != 0) image_failure("cannot convert the image");
  } else {
    g_object_ref(image);
    return Image(image);
  }
  return out;
}

std::string save(VipsImage* image, const std::string& format) {
  void* buffer = nullptr;
  size_t length = 0;
  int status = 0;
  if (format == "GIF") status = vips_gifsave_buffer(image, &buffer, &length, nullptr);
  else if (format == "JPEG") status = vips_jpegsave_buffer(image, &buffer, &length, nullptr);
  else if (format == "WEBP") status = vips_webpsave_buffer(image, &buffer, &length, nullptr);
  else if (format == "TIFF") status = vips_tiffsave_buffer(image, &buffer, &length, nullptr);
  else status = vips_pngsave_buffer(image, &buffer, &length, nullptr);
  if (status != 0) image_failure("cannot write the image as " + (format.empty() ? std::string("PNG") : format));
  return take_buffer(buffer, length);
}

}  // namespace

PictureInfo picture_info(std::string_view bytes) {
  Image image = open(bytes);
  PictureInfo info;
  info.width = vips_image_get_width(image.get());
  info.height = vips_image_get_height(image.get());
  int pages = 1;
  if (vips_image_get_typeof(image.get(), "n-pages") && vips_image_get_int(image.get(), "n-pages", &pages) == 0)
    info.frames = pages < 1 ? 1 : pages;
  const char* loader = nullptr;
  if (vips_image_get_typeof(image.get(), "vips-loader")) vips_image_get_string(image.get(), "vips-loader", &loader);
  info.format = format_of_loader(loader);
  info.mode = mode_of(image.get());
  return info;
}

std::string encode_frame(std::string_view bytes, int index, const std::string& format) {
  Image frame = open(bytes, index, 1);
  Image eight = to_eight_bit(frame.get());
  return save(eight.get(), format);
}

std::string convert_picture(std::string_view bytes, const std::string& format) {
  Image image = open(bytes);
  const std::string mode = mode_of(image.get());
  Image eight = to_eight_bit(image.get());
  const bool has_alpha = vips_image_hasalpha(eight.get());
  if (mode == "RGBA" || (format == "JPEG" && has_alpha)) {
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    Image flat;
    const int status = vips_flatten(eight.get(), flat.out(), "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (status != 0) image_failure("cannot flatten the image");
    Image bytes_out;
    if (vips_cast_uchar(flat.get(), bytes_out.out(), nullptr) != 0) image_failure("cannot flatten the image");
    eight = std::move(bytes_out);
  }
  return save(eight.get(), format);
}

std::vector<uint8_t> grey_levels(std::string_view bytes, int& width, int& height) {
  Image image = open(bytes);
  Image eight = to_eight_bit(image.get());
  Image memory(vips_image_copy_memory(eight.get()));
  if (!memory.get()) image_failure("cannot decode the image");
  width = vips_image_get_width(memory.get());
  height = vips_image_get_height(memory.get());
  const int bands = vips_image_get_bands(memory.get());
  const auto* pixels = static_cast<const uint8_t*>(VIPS_IMAGE_ADDR(memory.get(), 0, 0));
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> grey(count);
  if (bands >= 3) {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = pixels + i * static_cast<size_t>(bands);
      grey[i] = static_cast<uint8_t>((p[0] * 19595u + p[1] * 38470u + p[2] * 7471u + 0x8000u) >> 16);
    }
  } else {
    for (size_t i = 0; i < count; ++i) grey[i] = pixels[i * static_cast<size_t>(bands)];
  }
  return grey;
}

std::string encode_rgb(const uint8_t* pixels, int width, int height, int stride, const std::string& format) {
  start_vips();
  if (width <= 0 || height <= 0) throw ValueError("an image needs a positive width and height");
  std::vector<uint8_t> packed(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (int row = 0; row < height; ++row)
    std::copy_n(pixels + static_cast<size_t>(row) * static_cast<size_t>(stride), static_cast<size_t>(width) * 3,
                packed.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(row) * static_cast<size_t>(width) * 3));
  Image image(vips_image_new_from_memory_copy(packed.data(), packed.size(), width, height, 3, VIPS_FORMAT_UCHAR));
  if (!image.get()) image_failure("cannot build the image");
  return save(image.get(), format);
}

double grey_standard_deviation(const std::vector<uint8_t>& levels) {
  if (levels.empty()) return 0.0;
  std::array<uint64_t, 256> histogram{};
  for (const uint8_t level : levels) ++histogram[level];
  double mean = 0;
  for (int i = 0; i < 256; ++i) mean += static_cast<double>(histogram[i]) * i;
  mean /= static_cast<double>(levels.size());
  double variance = 0;
  for (int i = 0; i < 256; ++i) variance += static_cast<double>(histogram[i]) * (i - mean) * (i - mean);
  return std::sqrt(variance / static_cast<double>(levels.size()));
}

}  // namespace sorvane::platform::vips
