#pragma once
// Pictures held as encoded bytes: frame counts, per-frame encoding, format conversion with
// transparency flattened over white, and grey levels, on libvips. Formats libvips has no
// loader for that it may use on untrusted input (BMP, ICO, TGA, PCX) go through our own
// decoders, and animated PNG frames through our compositor; the general converter behind
// libvips never runs. Every reader refuses images of more than MAX_PICTURE_PIXELS pixels
// (per frame) before decoding them; our own decoders, which hold the whole picture, stop at
// MAX_DECODED_PIXELS (raster.hpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform::vips {

inline constexpr int64_t MAX_PICTURE_PIXELS = int64_t{1} << 28;

struct PictureInfo {
  int width = 0;
  int height = 0;
  int frames = 1;        // pages or animation frames
  std::string format;    // "PNG", "JPEG", "GIF", "WEBP", "TIFF", "BMP", "ICO", "TGA", "PPM", "PCX",
                         // "JPEG2000", ...; empty when unknown
  std::string mode;      // the channel layout: "L", "LA", "RGB", "RGBA", "CMYK", "I;16", ...
};

// Reads the header only; ValueError for bytes that are no picture or exceed the pixel limit.
PictureInfo picture_info(std::string_view bytes);

// Frame `index` encoded in `format` ("GIF", "PNG", "JPEG", "WEBP", "TIFF"; an empty or unknown
// format gives PNG). A frame of an animated PNG is the canvas as the animation shows it then.
std::string encode_frame(std::string_view bytes, int index, const std::string& format);

// Frames 0 to `count` - 1 encoded as encode_frame does; an animated PNG is composited once for
// all of its frames.
std::vector<std::string> encode_frames(std::string_view bytes, int count, const std::string& format);

// The picture encoded as "PNG" or "JPEG". An "RGBA" picture is composited over white first;
// for JPEG, which has no transparency, so is any picture with an alpha band.
std::string convert_picture(std::string_view bytes, const std::string& format);

// The first frame as 8-bit grey levels, row by row, as the common image library's conversion to
// one 8-bit grey channel gives them: colour is ITU-R 601 luma (299 R + 587 G + 114 B) / 1000
// rounded, CMYK first becomes RGB by taking each ink from white under the black ink, a lone
// 16-bit grey band is clipped to 255, other 16-bit bands keep their high byte, and samples of
// other types are clipped to 0..255. Colour profiles and transparency are ignored.
std::vector<uint8_t> grey_levels(std::string_view bytes, int& width, int& height);

// Packed 8-bit RGB rows (`stride` bytes apart) encoded as "PNG" or "JPEG".
std::string encode_rgb(const uint8_t* pixels, int width, int height, int stride, const std::string& format);

// Population standard deviation of grey levels.
double grey_standard_deviation(const std::vector<uint8_t>& levels);

}  // namespace sorvane::platform::vips
