/*
 * Turns an animated PNG into standalone PNG pictures of the whole canvas. The chunk walk collects
 * header, colour chunks and frames as views into the input, so those bytes must outlive the
 * result. Each frame's compressed data is then wrapped as a small PNG, decoded to RGBA, drawn on
 * one canvas that lives through the whole loop, and the canvas is encoded. Disposal follows the
 * encoding, and prepares the canvas for the next frame. Counting uses the same walk without
 * decoding any pixels.
 */
#include "platform/vips/animated_png.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/errors.hpp"
#include "platform/vips/raster.hpp"
#include "platform/vips/vips_image.hpp"

namespace sorvane::platform::vips {

namespace {

constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";
constexpr const char* WHAT = "APNG";

// The values are those stored in the frame control, and parse checks ranges against the last entry
// of each list, so a new entry must keep the order.
enum Dispose : uint8_t { DISPOSE_NONE = 0, DISPOSE_BACKGROUND = 1, DISPOSE_PREVIOUS = 2 };
enum Blend : uint8_t { BLEND_SOURCE = 0, BLEND_OVER = 1 };

// The caller makes sure that four bytes exist at `at`. The inner cast to uint8_t stops a negative
// char from spreading its sign over the higher bytes.
uint32_t big_endian(std::string_view bytes, size_t at) {
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  uint8_t dispose = DISPOSE_NONE;
  uint8_t blend = BLEND_SOURCE;
  std::vector<std::string_view> data;  // zlib stream pieces, in order
};

// What parse found. `default_in_animation` is true when a frame control comes before the image
// data, which makes the default image the first frame.
struct Animation {
  std::string_view header;       // IHDR data, 13 bytes
  std::vector<std::string_view> colour_chunks;  // PLTE and tRNS, whole chunks with their framing
  bool transparency = false;
  uint32_t declared = 0;         // frames the animation control declares; 0 when none
  bool default_in_animation = false;
  std::vector<Frame> frames;
};

// Walks the chunks; nullopt for bytes that are no PNG or have no animation control before the
// image data. Damage in the chunk framing is an error only for an animation: a plain PNG is
// left to the PNG reader, which judges its own data. The data of each frame is checked when it
// is decoded.
std::optional<Animation> parse(std::string_view png) {
  if (png.substr(0, SIGNATURE.size()) != SIGNATURE) return std::nullopt;
  Animation a;
  bool seen_idat = false;
  std::string damage;
  size_t at = SIGNATURE.size();
  // Twelve bytes are the smallest chunk: length, type and checksum around no data. Fewer bytes at
  // the end are ignored.
  while (damage.empty() && at + 12 <= png.size()) {
    const uint32_t length = big_endian(png, at);
    // The loop condition keeps this subtraction from going below zero, and comparing this way
    // round means a huge length cannot wrap a sum.
    if (length > png.size() - at - 12) {
      damage = "APNG: image file is truncated";
      break;
    }
    const std::string_view type = png.substr(at + 4, 4);
    const std::string_view data = png.substr(at + 8, length);
    const std::string_view whole = png.substr(at, length + 12);
    at += length + 12;
    if (type == "IHDR") {
      if (length != 13) damage = "APNG: damaged image header";
      else if (!a.header.empty()) damage = "APNG: more than one image header";
      else a.header = data;
      // Byte 9 of the header is the colour type; 4 and 6 are the grey and colour types with an
      // alpha channel. A tRNS chunk sets the same flag below.
      if (length == 13 && (data[9] == 4 || data[9] == 6)) a.transparency = true;
    } else if (type == "PLTE" || type == "tRNS") {
      // Chunks are kept with length and checksum, so they can be copied unchanged into every
      // frame's own file.
      if (!seen_idat) a.colour_chunks.push_back(whole);
      if (type == "tRNS") a.transparency = true;
    } else if (type == "acTL") {
      // A control after the image data leaves `declared` at 0, and the file then counts as a plain
      // PNG.
      if (length != 8) damage = "APNG: damaged animation control";
      else if (!seen_idat) a.declared = big_endian(data, 0);
    } else if (type == "fcTL") {
      // The fixed offsets read below need all 26 bytes, so this damage leaves the loop at once.
      // Offsets start at 4 because a sequence number comes first; it is not checked.
      if (length != 26) {
        damage = "APNG: damaged frame control";
        break;
      }
      Frame f;
      f.width = big_endian(data, 4);
      f.height = big_endian(data, 8);
      f.x = big_endian(data, 12);
      f.y = big_endian(data, 16);
      f.dispose = static_cast<uint8_t>(data[24]);
      f.blend = static_cast<uint8_t>(data[25]);
      if (f.dispose > DISPOSE_PREVIOUS || f.blend > BLEND_OVER) damage = "APNG: unknown disposal or blending of a frame";
      if (!seen_idat) a.default_in_animation = true;
      a.frames.push_back(std::move(f));
    } else if (type == "IDAT") {
      seen_idat = true;
      // Image data belongs to a frame only while the single control seen so far is the one before
      // it. Otherwise it is just the default image, which is decoded from the whole file.
      if (a.default_in_animation && a.frames.size() == 1) a.frames.back().data.push_back(data);
    } else if (type == "fdAT") {
      // The four bytes cut off are the sequence number; what remains continues the frame's zlib
      // stream. Data before any frame control, or while the default image is the only frame, is
      // dropped.
      if (length < 4) damage = "APNG: damaged frame data";
      else if (!a.frames.empty() && !(a.default_in_animation && a.frames.size() == 1))
        a.frames.back().data.push_back(data.substr(4));
    } else if (type == "IEND") {
      break;
    }
  }
  // This test comes before the damage is reported, so a broken file without an animation control
  // still gives nullopt.
  if (a.header.empty() || a.declared == 0) return std::nullopt;
  if (!damage.empty()) throw ValueError(damage);
  // A frame control without data ends the usable animation; so does the declared count.
  size_t usable = 0;
  while (usable < a.frames.size() && usable < a.declared && !a.frames[usable].data.empty()) ++usable;
  // With four controls, a declared count of 3 and no data for the third, two frames remain.
  a.frames.resize(usable);
  return a;
}

// Writes one chunk. The length counts the data alone, while the checksum covers type and data but
// not the length, hence `start` is taken after the length is written.
void append_chunk(std::string& out, std::string_view type, std::string_view data) {
  const auto length = static_cast<uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  const size_t start = out.size();
  out.append(type);
  out.append(data);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((crc >> shift) & 0xFF));
}

// One frame as a PNG file of its own: the image header with the frame's size, the colour
// chunks, and the frame's data as image data.
std::string frame_png(const Animation& a, const Frame& f) {
  std::string out(SIGNATURE);
  std::string header(a.header);
  // Only the first eight header bytes change, width then height, high byte first: a width of 300
  // becomes 00 00 01 2C. Bit depth, colour type and the rest stay as in the animation, since the
  // frame data was compressed under them.
  for (int i = 0; i < 4; ++i) {
    header[static_cast<size_t>(i)] = static_cast<char>((f.width >> (24 - 8 * i)) & 0xFF);
    header[static_cast<size_t>(4 + i)] = static_cast<char>((f.height >> (24 - 8 * i)) & 0xFF);
  }
  append_chunk(out, "IHDR", header);
  for (const std::string_view chunk : a.colour_chunks) out.append(chunk);
  // The pieces are parts of one zlib stream, so they are joined in order into a single image data
  // chunk.
  std::string data;
  for (const std::string_view piece : f.data) data.append(piece);
  append_chunk(out, "IDAT", data);
  append_chunk(out, "IEND", {});
  return out;
}

// A PNG file decoded to 8-bit RGBA.
Raster decode_rgba(std::string_view png) {
  Image image = load_picture(png, "APNG: cannot decode a frame");
  if (!image.get()) image_failure("APNG: cannot decode a frame");
  Raster out = Raster::allocate(vips_image_get_width(image.get()), vips_image_get_height(image.get()), 4, WHAT);
  Image colour;
  if (vips_colourspace(image.get(), colour.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0)
    image_failure("APNG: cannot convert a frame");
  Image opaque;
  if (vips_image_hasalpha(colour.get())) {
    // Two handles will hold the same image, so the second needs a reference of its own; without it
    // the image would be released once too often.
    g_object_ref(colour.get());
    opaque = Image(colour.get());
  } else if (vips_addalpha(colour.get(), opaque.out(), nullptr) != 0) {
    image_failure("APNG: cannot convert a frame");
  }
  Image eight;
  if (vips_cast_uchar(opaque.get(), eight.out(), nullptr) != 0) image_failure("APNG: cannot convert a frame");
  size_t size = 0;
  void* memory = vips_image_write_to_memory(eight.get(), &size);
  if (!memory) image_failure("APNG: cannot decode a frame");
  // The copy below relies on this match of size and band count. The library's buffer has to be
  // freed before the throw, as no handle owns it.
  if (size != out.pixels.size() || vips_image_get_bands(eight.get()) != 4) {
    g_free(memory);
    throw ValueError("APNG: a frame decodes to an unexpected layout");
  }
  std::memcpy(out.pixels.data(), memory, size);
  g_free(memory);
  return out;
}

// Writes the canvas as a PNG. Without alpha the fourth byte of each pixel is left out by packing
// to three: the pixel at byte 4 moves to byte 3. The library copies the pixels, so the packed
// buffer may end with this function.
std::string encode(const Raster& canvas, bool alpha) {
  std::vector<uint8_t> packed;
  const uint8_t* pixels = canvas.pixels.data();
  if (!alpha) {
    packed.resize(static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height) * 3);
    for (size_t i = 0, j = 0; j < packed.size(); i += 4, j += 3) std::copy_n(pixels + i, 3, packed.data() + j);
    pixels = packed.data();
  }
  const int bands = alpha ? 4 : 3;
  Image image(vips_image_new_from_memory_copy(pixels, static_cast<size_t>(canvas.width) * canvas.height * bands,
                                              canvas.width, canvas.height, bands, VIPS_FORMAT_UCHAR));
  if (!image.get()) image_failure("APNG: cannot build a frame");
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_pngsave_buffer(image.get(), &buffer, &length, nullptr) != 0) image_failure("APNG: cannot write a frame");
  return take_buffer(buffer, length);
}

// Draws `frame` at (x, y): in place of the canvas, or over it by the frame's alpha.
void draw(Raster& canvas, const Raster& frame, const Frame& f) {
  // The region must lie inside the canvas and the frame must have the size given in its control;
  // frames checks both before it calls this.
  for (uint32_t row = 0; row < f.height; ++row) {
    uint8_t* target = canvas.row(static_cast<int>(f.y + row)) + static_cast<size_t>(f.x) * 4;
    const uint8_t* source = frame.pixels.data() + static_cast<size_t>(row) * f.width * 4;
    if (f.blend == BLEND_SOURCE) {
      std::copy_n(source, static_cast<size_t>(f.width) * 4, target);
      continue;
    }
    for (uint32_t x = 0; x < f.width; ++x, source += 4, target += 4) {
      // Fully opaque pixels are copied and fully transparent ones leave the canvas alone, so the
      // division below always has a nonzero divisor.
      const uint32_t sa = source[3];
      if (sa == 255) {
        std::copy_n(source, 4, target);
      } else if (sa != 0) {
        // `da` is the share of the canvas that shows through. Alpha 128 over an opaque pixel gives
        // da 127 and oa 255; the source value 200 over 100 then becomes (25600 + 12700 + 127) /
        // 255 = 150. The sum oa cannot exceed 255.
        const uint32_t da = target[3] * (255 - sa) / 255;
        const uint32_t oa = sa + da;
        for (int c = 0; c < 3; ++c)
          target[c] = static_cast<uint8_t>((source[c] * sa + target[c] * da + oa / 2) / oa);
        target[3] = static_cast<uint8_t>(oa);
      }
    }
  }
}

// Clears the frame's region to transparent black when `saved` is null; otherwise puts back the
// rows in the tight layout that save_region wrote for the same frame.
void fill_region(Raster& canvas, const Frame& f, const std::vector<uint8_t>* saved) {
  for (uint32_t row = 0; row < f.height; ++row) {
    uint8_t* target = canvas.row(static_cast<int>(f.y + row)) + static_cast<size_t>(f.x) * 4;
    const size_t bytes = static_cast<size_t>(f.width) * 4;
    if (saved) std::copy_n(saved->data() + row * bytes, bytes, target);
    else std::fill_n(target, bytes, 0);
  }
}

std::vector<uint8_t> save_region(Raster& canvas, const Frame& f) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(f.width) * f.height * 4);
  for (uint32_t row = 0; row < f.height; ++row) {
    const uint8_t* source = canvas.row(static_cast<int>(f.y + row)) + static_cast<size_t>(f.x) * 4;
    out.insert(out.end(), source, source + static_cast<size_t>(f.width) * 4);
  }
  return out;
}

}  // namespace

// A default image outside the animation counts as one more picture. Damage in an animation throws
// here just as it does in frames.
int AnimatedPng::frame_count(std::string_view png) {
  const auto a = parse(png);
  if (!a) return 0;
  return static_cast<int>(a->frames.size()) + (a->default_in_animation ? 0 : 1);
}

std::vector<std::string> AnimatedPng::frames(std::string_view png) {
  const auto parsed = parse(png);
  if (!parsed) throw ValueError("APNG: not an animated PNG");
  const Animation& a = *parsed;
  // A header that parse accepts has exactly 13 bytes, so both reads stay inside it.
  const uint32_t width = big_endian(a.header, 0);
  const uint32_t height = big_endian(a.header, 4);
  if (width == 0 || height == 0 || width > static_cast<uint32_t>(MAX_DECODED_SIDE) ||
      height > static_cast<uint32_t>(MAX_DECODED_SIDE))
    throw ValueError("APNG: the canvas size " + std::to_string(width) + "x" + std::to_string(height) +
                     " is out of range");
  const size_t count = a.frames.size() + (a.default_in_animation ? 0 : 1);
  // The total is bounded before anything is decoded: at 1000x1000 pixels, 1073 pictures pass and
  // 1074 are refused.
  if (static_cast<int64_t>(count) * width * height > MAX_ANIMATION_PIXELS)
    throw ValueError("APNG: " + std::to_string(count) + " frames of " + std::to_string(width) + "x" +
                     std::to_string(height) + " pixels exceed the limit of " + std::to_string(MAX_ANIMATION_PIXELS) +
                     " pixels in all");
  // The offsets are compared first, so width - f.x cannot wrap. On a canvas 100 wide, a frame at x
  // 90 with width 20 is refused because 20 is more than 10.
  for (const Frame& f : a.frames)
    if (f.width == 0 || f.height == 0 || f.x > width || f.y > height || f.width > width - f.x ||
        f.height > height - f.y)
      throw ValueError("APNG: a frame lies outside the canvas");

  std::vector<std::string> out;
  out.reserve(count);
  // Given the whole file, the picture loader yields the default image, which takes no part in the
  // compositing.
  if (!a.default_in_animation) out.push_back(encode(decode_rgba(png), a.transparency));
  if (a.frames.empty()) return out;
  Raster canvas = Raster::allocate(static_cast<int>(width), static_cast<int>(height), 4, WHAT);
  for (size_t index = 0; index < a.frames.size(); ++index) {
    Frame f = a.frames[index];
    // The first frame has no earlier canvas to go back to.
    if (index == 0 && f.dispose == DISPOSE_PREVIOUS) f.dispose = DISPOSE_BACKGROUND;
    const Raster picture = decode_rgba(frame_png(a, f));
    // draw steps through the picture by the frame's stated size, so a smaller picture would be
    // read past its end.
    if (picture.width != static_cast<int>(f.width) || picture.height != static_cast<int>(f.height))
      throw ValueError("APNG: a frame's data does not match its size");
    std::vector<uint8_t> before;
    // The region has to be saved before drawing, as this is the last moment its old pixels exist.
    if (f.dispose == DISPOSE_PREVIOUS) before = save_region(canvas, f);
    draw(canvas, picture, f);
    // The picture is taken between drawing and disposal: a frame is shown in full, and its
    // disposal is seen only from the next one on.
    out.push_back(encode(canvas, a.transparency));
    if (f.dispose == DISPOSE_BACKGROUND) fill_region(canvas, f, nullptr);
    else if (f.dispose == DISPOSE_PREVIOUS) fill_region(canvas, f, &before);
  }
  return out;
}

}  // namespace sorvane::platform::vips
