/*
 * Checks TgaDecoder against TGA files built in memory, with the header fields passed as plain
 * numbers. Good files must be recognised and decode to rows from the top, pixels from the left and
 * colours in red, green, blue order, however the file stores them. Damaged files go straight to
 * decode, which must raise a ValueError: "not a TGA" when the header itself is unfit, "truncated"
 * when the data ends before what the header promises.
 */
#include "platform/vips/tga_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::platform::vips {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// An 18-byte header; the colour map (first index, length, entry bits) only when given.
std::string tga(int type, int bits, int width, int height, int descriptor, const std::string& data,
                int map_first = 0, int map_length = 0, int map_bits = 0) {
  // Two-byte fields are written low byte first. The second byte, the map flag, follows from
  // map_length, so a colour-mapped type given no map length makes a header that contradicts
  // itself.
  return bytes({0, map_length ? 1 : 0, type, map_first & 0xFF, map_first >> 8, map_length & 0xFF, map_length >> 8,
                map_bits, 0, 0, 0, 0, width & 0xFF, width >> 8, height & 0xFF, height >> 8, bits, descriptor}) +
         data;
}

TEST(TgaDecoder, DecodesEveryLayout) {
  struct Case {
    const char* name;
    std::string file;
    int width, height, bands;
    std::vector<int> pixels;
  };
  // In the descriptor, 0x20 means top row first, 0x10 right to left, and the low four bits count
  // the alpha bits. A packet byte holds the pixel count less one, with the top bit marking a run:
  // 0x83 repeats one pixel four times, 0x01 is followed by two raw pixels. Sixteen-bit pixels have
  // five bits a colour, low byte first: 0x00, 0x7C is 0x7C00, full red.
  const std::vector<Case> cases = {
      // Bottom row first: blue, green; then red, white. Pixels are stored blue, green, red.
      {"raw 24 bits bottom-up", tga(2, 24, 2, 2, 0, bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255})), 2, 2, 3,
       {255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0}},
      // A run of four red crosses into the second row; then a raw packet of green and blue.
      {"run-length 24 bits top-down", tga(10, 24, 3, 2, 0x20, bytes({0x83, 0, 0, 255, 0x01, 0, 255, 0, 255, 0, 0})), 3,
       2, 3, {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
      {"grey right-to-left", tga(3, 8, 3, 1, 0x30, bytes({10, 20, 30})), 3, 1, 1, {30, 20, 10}},
      {"grey with alpha", tga(3, 16, 1, 1, 0x08, bytes({10, 99})), 1, 1, 2, {10, 99}},
      // Map entries are numbered from 5; index 9 lies outside the map.
      {"colour-mapped", tga(1, 8, 3, 1, 0x20, bytes({0, 0, 255, 0, 255, 0, 5, 6, 9}), 5, 2, 24), 3, 1, 3,
       {255, 0, 0, 0, 255, 0, 0, 0, 0}},
      {"16 bits", tga(2, 16, 2, 1, 0x20, bytes({0x00, 0x7C, 0x1F, 0x00})), 2, 1, 3, {255, 0, 0, 0, 0, 255}},
      {"32 bits with alpha", tga(2, 32, 1, 1, 0x08, bytes({1, 2, 3, 4})), 1, 1, 4, {3, 2, 1, 4}},
      {"32 bits without alpha bits", tga(2, 32, 1, 1, 0, bytes({1, 2, 3, 4})), 1, 1, 3, {3, 2, 1}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(TgaDecoder::recognises(c.file)) << c.name;
    const Raster r = TgaDecoder::decode(c.file);
    EXPECT_EQ(r.width, c.width) << c.name;
    EXPECT_EQ(r.height, c.height) << c.name;
    EXPECT_EQ(r.bands, c.bands) << c.name;
    EXPECT_EQ(std::vector<int>(r.pixels.begin(), r.pixels.end()), c.pixels) << c.name;
  }
}

TEST(TgaDecoder, RefusesDamagedFiles) {
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  std::string long_id = tga(2, 24, 1, 1, 0, "");
  // Announces 50 bytes of identification in a file that ends with its 18-byte header.
  long_id[0] = 50;
  // Each truncated case stops at a different stage. The map of two 24-bit entries needs 6 bytes
  // and has 2; the run 0x81 fills two of four pixels; the raw packet 0x01 promises two pixels and
  // brings one. In the last case 0xFF, 0 covers 128 of over four billion pixels.
  const std::vector<Case> cases = {
      {"header cut short", tga(2, 24, 1, 1, 0, "").substr(0, 10), "not a TGA"},
      {"unknown image type", tga(4, 24, 1, 1, 0, bytes({0, 0, 0})), "not a TGA"},
      {"no width", tga(2, 24, 0, 1, 0, bytes({0, 0, 0})), "not a TGA"},
      {"colour-mapped without a map", tga(1, 8, 1, 1, 0, bytes({0})), "not a TGA"},
      {"identification past the end", long_id, "truncated"},
      {"raw pixels cut short", tga(2, 24, 2, 1, 0, bytes({0, 0, 0, 0, 0})), "truncated"},
      {"runs cut short", tga(10, 24, 4, 1, 0, bytes({0x81, 0, 0, 255})), "truncated"},
      {"raw packet cut short", tga(10, 24, 2, 1, 0, bytes({0x01, 0, 0, 255})), "truncated"},
      {"colour map cut short", tga(1, 8, 1, 1, 0, bytes({0, 0}), 0, 2, 24), "truncated"},
      {"a few bytes of runs for a big canvas", tga(11, 8, 65535, 65535, 0, bytes({0xFF, 0})), "truncated"},
  };
  for (const Case& c : cases) {
    try {
      (void)TgaDecoder::decode(c.file);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace sorvane::platform::vips
