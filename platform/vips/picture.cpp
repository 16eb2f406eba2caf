/*
 * Turns encoded pictures of many formats into facts about them, re-encoded files or grey levels.
 * The calls that take encoded bytes go through open(), which picks a reader by content, checks the
 * pixel count and returns an image with its format name. Encoding then passes through
 * to_eight_bit() and save(), while animated PNG files are first split by AnimatedPng into frames
 * that are files of their own. grey_levels() does its own reduction to one byte per pixel, and
 * encode_rgb() starts from raw pixels and joins the others at save().
 */
#include "platform/vips/picture.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cctype>
#include <cmath>
#include <variant>

#include "base/errors.hpp"
#include "platform/vips/animated_png.hpp"
#include "platform/vips/bmp_decoder.hpp"
#include "platform/vips/ico_decoder.hpp"
#include "platform/vips/pcx_decoder.hpp"
#include "platform/vips/raster.hpp"
#include "platform/vips/tga_decoder.hpp"
#include "platform/vips/vips_image.hpp"

namespace sorvane::platform::vips {

namespace {

// Compares prefixes because libvips loader names carry endings, as in "jpegload_buffer". A null or
// unlisted loader gives an empty string.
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
  // Tested before the band count, which would call four inks RGBA.
  if (interpretation == VIPS_INTERPRETATION_CMYK && bands >= 4) return "CMYK";
  // Only one or two 16-bit bands are singled out here; 16-bit colour falls through and is reported
  // as plain RGB or RGBA.
  if (bands <= 2 && (format == VIPS_FORMAT_USHORT || format == VIPS_FORMAT_SHORT)) return bands == 1 ? "I;16" : "LA";
  switch (bands) {
    case 1: return "L";
    case 2: return "LA";
    case 3: return "RGB";
    default: return "RGBA";
  }
}

void check_pixels(VipsImage* image) {
  // Widened before multiplying: 70000 by 70000 is 4.9 billion, beyond a 32-bit int. A picture
  // exactly at the limit passes.
  const int64_t pixels = static_cast<int64_t>(vips_image_get_width(image)) * vips_image_get_height(image);
  if (pixels > MAX_PICTURE_PIXELS)
    throw ValueError("Image size (" + std::to_string(pixels) + " pixels) exceeds limit of " +
                     std::to_string(MAX_PICTURE_PIXELS) + " pixels, could be decompression bomb DOS attack.");
}

struct Opened {
  Image image;
  std::string format;  // "BMP", "ICO", "PCX", "TGA" for our own decoders, else from the loader
};

Image from_raster(const Raster& raster) {
  // Copies the pixels, so the image does not depend on the raster, which is often a temporary in
  // open().
  Image image(vips_image_new_from_memory_copy(raster.pixels.data(), raster.pixels.size(), raster.width, raster.height,
                                              raster.bands, VIPS_FORMAT_UCHAR));
  if (!image.get()) image_failure("cannot build the image");
  return image;
}

// A picture libvips reads, lazily (one frame, or `n` frames from `page` stacked); an empty
// image when no loader of ours knows the bytes.
Image open_with_vips(std::string_view bytes, int page, int n) {
  Image image = load_picture(bytes, "cannot identify image file", {page, n});
  // libvips collects messages in one shared buffer, so those left by a failed attempt would turn
  // up in the text of a later, unrelated error.
  vips_error_clear();
  return image;
}

std::string loader_format(VipsImage* image) {
  const char* loader = nullptr;
  // Asking for the type first avoids the error libvips records when a missing field is read.
  if (vips_image_get_typeof(image, "vips-loader")) vips_image_get_string(image, "vips-loader", &loader);
  return format_of_loader(loader);
}

// A picture from whichever reader knows its bytes: our decoders for the formats with a
// signature that libvips has no loader of its own for, then libvips' loaders, then the formats
// with weak or no signatures (PCX, TGA).
Opened open(std::string_view bytes, int page = 0, int n = 1) {
  start_vips();
  if (bytes.empty()) throw ValueError("cannot identify image file: no bytes");
  Opened opened;
  // The page and frame count reach only the libvips loaders below. BMP, ICO, PCX and TGA give
  // their one picture whatever index was asked for.
  if (BmpDecoder::recognises(bytes)) {
    opened = {from_raster(BmpDecoder::decode(bytes)), "BMP"};
  } else if (IcoDecoder::recognises(bytes)) {
    auto picture = IcoDecoder::largest_picture(bytes);
    if (auto* png = std::get_if<std::string_view>(&picture)) {
      opened.image = open_with_vips(*png, 0, 1);
      if (!opened.image.get()) throw ValueError("cannot identify image file: damaged icon entry");
    } else {
      opened.image = from_raster(std::get<Raster>(picture));
    }
    // Names the container even when the entry was a PNG, so picture_info() and encode_frame() do
    // not look for animation frames in an icon.
    opened.format = "ICO";
  } else if (Image image = open_with_vips(bytes, page, n); image.get()) {
    opened.format = loader_format(image.get());
    opened.image = std::move(image);
  } else if (PcxDecoder::recognises(bytes)) {
    opened = {from_raster(PcxDecoder::decode(bytes)), "PCX"};
  } else if (TgaDecoder::recognises(bytes)) {
    opened = {from_raster(TgaDecoder::decode(bytes)), "TGA"};
  } else {
    throw ValueError("cannot identify image file");
  }
  check_pixels(opened.image.get());
  return opened;
}

// Eight-bit sRGB (or grey) pixels: 16-bit pictures are scaled down, CMYK becomes RGB.
Image to_eight_bit(VipsImage* image) {
  Image out;
  const VipsInterpretation interpretation = vips_image_get_interpretation(image);
  if (interpretation == VIPS_INTERPRETATION_CMYK || interpretation == VIPS_INTERPRETATION_LAB ||
      interpretation == VIPS_INTERPRETATION_XYZ || interpretation == VIPS_INTERPRETATION_scRGB ||
      interpretation == VIPS_INTERPRETATION_RGB16 || interpretation == VIPS_INTERPRETATION_GREY16) {
    // 16-bit grey stays grey, while the other listed spaces go to sRGB.
    const bool grey = interpretation == VIPS_INTERPRETATION_GREY16;
    if (vips_colourspace(image, out.out(), grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, nullptr) != 0)
      image_failure("cannot convert the image");
  } else if (vips_image_get_format(image) != VIPS_FORMAT_UCHAR) {
    // A cast clips and does not scale: a sample of 300 becomes 255.
    if (vips_cast_uchar(image, out.out(), nullptr) != 0) image_failure("cannot convert the image");
  } else {
    // The returned Image drops a reference when it dies, so one is taken here for an image the
    // caller still owns.
    g_object_ref(image);
    return Image(image);
  }
  return out;
}

std::string save(VipsImage* image, const std::string& format) {
  void* buffer = nullptr;
  size_t length = 0;
  int status = 0;
  // An empty or unlisted format name ends in the PNG branch.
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
  Opened opened = open(bytes);
  VipsImage* image = opened.image.get();
  PictureInfo info;
  info.width = vips_image_get_width(image);
  info.height = vips_image_get_height(image);
  info.format = opened.format;
  // Pages and frames of the formats that have them; a JPEG 2000 file's "pages" are its
  // resolution levels, one picture.
  int pages = 1;
  const bool paged = info.format == "GIF" || info.format == "WEBP" || info.format == "TIFF" || info.format == "HEIF";
  if (paged && vips_image_get_typeof(image, "n-pages") && vips_image_get_int(image, "n-pages", &pages) == 0)
    info.frames = pages < 1 ? 1 : pages;
  // A still PNG counts as one frame.
  if (info.format == "PNG") info.frames = std::max(1, AnimatedPng::frame_count(bytes));
  // Taken from the image as opened, before any reduction to eight bits, so a 16-bit grey picture
  // is still reported as "I;16".
  info.mode = mode_of(image);
  return info;
}

std::string encode_frame(std::string_view bytes, int index, const std::string& format) {
  Opened frame = open(bytes, index, 1);
  // For an animated PNG the image opened above serves only to identify the file; the frame itself
  // comes from AnimatedPng.
  if (frame.format == "PNG" && AnimatedPng::frame_count(bytes) > 1) {
    std::vector<std::string> frames = AnimatedPng::frames(bytes);
    if (index < 0 || static_cast<size_t>(index) >= frames.size()) throw ValueError("no such frame in the APNG file");
    // Each split frame is already a complete PNG file, so it is moved out without being encoded
    // again.
    if (format.empty() || format == "PNG") return std::move(frames[static_cast<size_t>(index)]);
    return convert_picture(frames[static_cast<size_t>(index)], format);
  }
  // Unlike convert_picture(), this path does not flatten alpha onto white before saving.
  Image eight = to_eight_bit(frame.image.get());
  return save(eight.get(), format);
}

std::vector<std::string> encode_frames(std::string_view bytes, int count, const std::string& format) {
  // An animated PNG returns all its frames and ignores `count`.
  if (picture_info(bytes).format == "PNG" && AnimatedPng::frame_count(bytes) > 1) {
    std::vector<std::string> frames = AnimatedPng::frames(bytes);
    if (!format.empty() && format != "PNG")
      for (auto& frame : frames) frame = encode_frame(frame, 0, format);
    return frames;
  }
  std::vector<std::string> frames;
  // A negative count would become a huge size_t, so it is raised to 0 and the result is empty.
  frames.reserve(static_cast<size_t>(std::max(count, 0)));
  // Each pass opens the bytes afresh, so the cost of opening grows with the number of frames.
  for (int index = 0; index < count; ++index) frames.push_back(encode_frame(bytes, index, format));
  return frames;
}

std::string convert_picture(std::string_view bytes, const std::string& format) {
  Image image = std::move(open(bytes).image);
  // Read before the conversion below, so it describes the source: CMYK is not taken for RGBA.
  const std::string mode = mode_of(image.get());
  Image eight = to_eight_bit(image.get());
  const bool has_alpha = vips_image_hasalpha(eight.get());
  // RGBA is flattened for every target format, PNG included. Grey with alpha is flattened only for
  // JPEG, which cannot store alpha, and keeps it otherwise.
  if (mode == "RGBA" || (format == "JPEG" && has_alpha)) {
    // One value serves all the bands. A level of 100 with alpha 128 becomes about 177 over white.
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    Image flat;
    const int status = vips_flatten(eight.get(), flat.out(), "background", white, nullptr);
    // Released before the status is looked at, so a failed flatten does not leak the array.
    vips_area_unref(VIPS_AREA(white));
    if (status != 0) image_failure("cannot flatten the image");
    Image bytes_out;
    if (vips_cast_uchar(flat.get(), bytes_out.out(), nullptr) != 0) image_failure("cannot flatten the image");
    eight = std::move(bytes_out);
  }
  return save(eight.get(), format);
}

namespace {

// Luma of 8-bit R, G, B in 16-bit fixed point: 0.299, 0.587 and 0.114, rounded.
uint8_t luma(unsigned r, unsigned g, unsigned b) {
  // The weights add up to 65536, so white stays exactly 255 and the sum fits in 32 bits. Pure red
  // gives 76.
  return static_cast<uint8_t>((r * 19595u + g * 38470u + b * 7471u + 0x8000u) >> 16);
}

// One ink removed from white under the black ink k, as 8-bit levels: (255 - k) less ink's
// share of it, the share rounded as a product of two 8-bit levels over 255 is.
unsigned under_black(unsigned ink, unsigned not_black) {
  // Adding 128 and folding the high byte back in divides by 255 with rounding. Ink 128 with
  // not_black 200 has a share of 100 and leaves 100. The share never exceeds not_black, so the
  // unsigned subtraction cannot wrap.
  const unsigned product = ink * not_black + 128;
  return not_black - (((product >> 8) + product) >> 8);
}

}  // namespace

std::vector<uint8_t> grey_levels(std::string_view bytes, int& width, int& height) {
  Image image = std::move(open(bytes).image);
  const VipsInterpretation interpretation = vips_image_get_interpretation(image.get());
  const bool sixteen_bit = vips_image_get_format(image.get()) == VIPS_FORMAT_USHORT;
  // Unsigned 8- and 16-bit bands are read as stored, without colour management; other sample
  // types are clipped to 0..255 first.
  if (!sixteen_bit && vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    Image eight;
    if (vips_cast_uchar(image.get(), eight.out(), nullptr) != 0) image_failure("cannot convert the image");
    image = std::move(eight);
  }
  // Images open lazily; this computes the whole picture into memory so that samples can be
  // addressed directly. The width and height outputs are set only once it succeeds.
  Image memory(vips_image_copy_memory(image.get()));
  if (!memory.get()) image_failure("cannot decode the image");
  width = vips_image_get_width(memory.get());
  height = vips_image_get_height(memory.get());
  const int bands = vips_image_get_bands(memory.get());
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  const auto* bytes_in = static_cast<const uint8_t*>(VIPS_IMAGE_ADDR(memory.get(), 0, 0));
  const auto* words_in = reinterpret_cast<const uint16_t*>(bytes_in);  // libvips keeps samples aligned
  // A lone 16-bit grey band is clipped to 0..255; 16-bit bands beside others keep their high
  // byte. Both as the common image library reads such files.
  const bool clipped = sixteen_bit && bands == 1;
  const auto sample = [&](size_t pixel, int band) -> unsigned {
    // Bands are interleaved: band 2 of pixel 10 in a three-band picture is sample 32.
    const size_t at = pixel * static_cast<size_t>(bands) + static_cast<size_t>(band);
    if (!sixteen_bit) return bytes_in[at];
    // The two rules differ widely: a stored 1000 is 255 when clipped, but 3 as a high byte.
    return clipped ? std::min<unsigned>(words_in[at], 255u) : static_cast<unsigned>(words_in[at] >> 8);
  };
  std::vector<uint8_t> grey(count);
  if (interpretation == VIPS_INTERPRETATION_CMYK && bands >= 4) {
    for (size_t i = 0; i < count; ++i) {
      // Ink levels count up from no ink, so a black level of 55 leaves 200 for the other three
      // inks to darken.
      const unsigned not_black = 255u - sample(i, 3);
      grey[i] = luma(under_black(sample(i, 0), not_black), under_black(sample(i, 1), not_black),
                     under_black(sample(i, 2), not_black));
    }
  } else if (bands >= 3) {
    // A fourth band, such as alpha, is ignored and not blended.
    for (size_t i = 0; i < count; ++i) grey[i] = luma(sample(i, 0), sample(i, 1), sample(i, 2));
  } else {
    // One or two bands: the first is the grey level and the second is left out.
    for (size_t i = 0; i < count; ++i) grey[i] = static_cast<uint8_t>(sample(i, 0));
  }
  return grey;
}

std::string encode_rgb(const uint8_t* pixels, int width, int height, int stride, const std::string& format) {
  start_vips();
  if (width <= 0 || height <= 0) throw ValueError("an image needs a positive width and height");
  // `stride` counts bytes between row starts and may include padding, which libvips does not
  // expect in a memory image. Rows 5 pixels wide with a stride of 16 are packed to 15 bytes each.
  std::vector<uint8_t> packed(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (int row = 0; row < height; ++row)
    std::copy_n(pixels + static_cast<size_t>(row) * static_cast<size_t>(stride), static_cast<size_t>(width) * 3,
                packed.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(row) * static_cast<size_t>(width) * 3));
  Image image(vips_image_new_from_memory_copy(packed.data(), packed.size(), width, height, 3, VIPS_FORMAT_UCHAR));
  if (!image.get()) image_failure("cannot build the image");
  return save(image.get(), format);
}

double grey_standard_deviation(const std::vector<uint8_t>& levels) {
  // Avoids dividing by zero below.
  if (levels.empty()) return 0.0;
  // Counting levels first means the mean and variance each take 256 steps, whatever the picture's
  // size.
  std::array<uint64_t, 256> histogram{};
  for (const uint8_t level : levels) ++histogram[level];
  double mean = 0;
  for (int i = 0; i < 256; ++i) mean += static_cast<double>(histogram[i]) * i;
  mean /= static_cast<double>(levels.size());
  double variance = 0;
  for (int i = 0; i < 256; ++i) variance += static_cast<double>(histogram[i]) * (i - mean) * (i - mean);
  // Divides by the full count, not one less: levels 10 and 20 have mean 15 and variance 25, which
  // gives 5.
  return std::sqrt(variance / static_cast<double>(levels.size()));
}

}  // namespace sorvane::platform::vips
