#include "platform/vips/bmp_decoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::platform::vips {
namespace {

void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A bitmap file with a 40-byte header (or the 12-byte OS/2 one), optional masks and palette.
std::string bitmap(int32_t width, int32_t height, int bits, uint32_t compression, const std::string& pixels,
                   const std::string& palette = "", const std::string& masks = "", bool core = false) {
  std::string info;
  if (core) {
    put32(info, 12);
    put16(info, static_cast<uint32_t>(width));
    put16(info, static_cast<uint32_t>(height));
    put16(info, 1);
    put16(info, static_cast<uint32_t>(bits));
  } else {
    put32(info, 40);
    put32(info, static_cast<uint32_t>(width));
    put32(info, static_cast<uint32_t>(height));
    put16(info, 1);
    put16(info, static_cast<uint32_t>(bits));
    put32(info, compression);
    put32(info, static_cast<uint32_t>(pixels.size()));
    put32(info, 2835);
    put32(info, 2835);
    put32(info, static_cast<uint32_t>(palette.size() / 4));
    put32(info, 0);
  }
  const auto offset = static_cast<uint32_t>(14 + info.size() + masks.size() + palette.size());
  std::string out = "BM";
  put32(out, offset + static_cast<uint32_t>(pixels.size()));
  put32(out, 0);
  put32(out, offset);
  return out + info + masks + palette + pixels;
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Palette entries 0 black, 1 red, 2 green, 3 blue (stored blue, green, red, reserved).
const std::string PALETTE = bytes({0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0});

std::vector<int> pixels_of(const Raster& r) { return std::vector<int>(r.pixels.begin(), r.pixels.end()); }

TEST(BmpDecoder, DecodesEveryLayout) {
  struct Case {
    const char* name;
    std::string file;
    int width, height, bands;
    std::vector<int> pixels;
  };
  const std::vector<Case> cases = {
      // Bottom-up rows of blue, green, red triples, each row padded to four bytes.
      {"24 bits bottom-up", bitmap(2, 2, 24, 0, bytes({255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 9, 9, 9, 0, 0})), 2, 2,
       3, {255, 0, 0, 9, 9, 9, 0, 0, 255, 0, 255, 0}},
      {"24 bits top-down", bitmap(1, -2, 24, 0, bytes({0, 0, 255, 0, 255, 0, 0, 0})), 1, 2, 3, {255, 0, 0, 0, 0, 255}},
      // Indices 0..3 at two bits each would need a 4-colour palette: one bit per pixel here.
      {"1 bit", bitmap(3, 1, 1, 0, bytes({0xA0, 0, 0, 0}), PALETTE.substr(0, 8)), 3, 1, 3,
       {255, 0, 0, 0, 0, 0, 255, 0, 0}},
      {"4 bits, index beyond the palette is black",
       bitmap(3, 1, 4, 0, bytes({0x12, 0x70, 0, 0}), PALETTE), 3, 1, 3, {255, 0, 0, 0, 255, 0, 0, 0, 0}},
      {"16 bits five-five-five", bitmap(2, 1, 16, 0, bytes({0x00, 0x7C, 0x1F, 0x00})), 2, 1, 3, {255, 0, 0, 0, 0, 255}},
      {"16 bits five-six-five masks",
       bitmap(2, 1, 16, 3, bytes({0xE0, 0x07, 0x1F, 0x00}), "", bytes({0, 0xF8, 0, 0, 0xE0, 7, 0, 0, 0x1F, 0, 0, 0})),
       2, 1, 3, {0, 255, 0, 0, 0, 255}},
      {"32 bits with an alpha mask",
       bitmap(1, 1, 32, 6, bytes({1, 2, 3, 128}),
              "", bytes({0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF})),
       1, 1, 4, {3, 2, 1, 128}},
      {"32 bits plain ignores the fourth byte", bitmap(1, 1, 32, 0, bytes({1, 2, 3, 0})), 1, 1, 3, {3, 2, 1}},
      {"OS/2 header with three-byte palette", bitmap(2, 1, 1, 0, bytes({0x40, 0, 0, 0}), bytes({0, 0, 0, 0, 0, 255}), "", true),
       2, 1, 3, {0, 0, 0, 255, 0, 0}},
      // Bottom row: a run of two red, a move one right and one row up, one green, end of line
      // (which ends the picture). Pixels never set keep palette entry 0 (black).
      {"8-bit runs with a move", bitmap(4, 2, 8, 1, bytes({2, 1, 0, 2, 1, 1, 1, 2, 0, 0}), PALETTE), 4, 2, 3,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0,  //
        255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
      // A literal of three is padded to an even count; then the end-of-picture escape.
      {"8-bit literal", bitmap(3, 1, 8, 1, bytes({0, 3, 1, 2, 3, 0, 0, 1}), PALETTE), 3, 1, 3,
       {255, 0, 0, 0, 255, 0, 0, 0, 255}},
      // A run alternates the two nibbles; a literal of three takes two bytes.
      {"4-bit runs", bitmap(5, 1, 4, 2, bytes({2, 0x13, 0, 3, 0x21, 0x30, 0, 1}), PALETTE), 5, 1, 3,
       {255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    const Raster r = BmpDecoder::decode(c.file);
    EXPECT_EQ(r.width, c.width) << c.name;
    EXPECT_EQ(r.height, c.height) << c.name;
    EXPECT_EQ(r.bands, c.bands) << c.name;
    EXPECT_EQ(pixels_of(r), c.pixels) << c.name;
  }
}

TEST(BmpDecoder, RefusesDamagedFiles) {
  const std::string good = bitmap(2, 2, 24, 0, std::string(16, '\0'));
  std::string bad_offset = good;
  bad_offset[10] = 100;
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"signature only", "BM", "truncated"},
      {"header cut short", good.substr(0, 30), "truncated"},
      {"pixel rows cut short", good.substr(0, good.size() - 1), "truncated"},
      {"pixel offset past the end", bad_offset, "truncated"},
      {"palette cut short", bitmap(2, 1, 8, 0, "", PALETTE).substr(0, 60), "truncated"},
      {"unknown header size", "BM" + std::string(12, '\0') + bytes({20, 0, 0, 0}) + std::string(40, '\0'),
       "unsupported header size"},
      {"no width", bitmap(0, 2, 24, 0, ""), "no pixels"},
      {"too wide", bitmap(100000, 1, 24, 0, ""), "exceeds the limit"},
      {"too many pixels", bitmap(60000, 60000, 1, 0, ""), "exceeds the limit"},
      {"masks on 8 bits", bitmap(1, 1, 8, 3, bytes({0, 0, 0, 0})), "unsupported combination"},
      {"embedded JPEG", bitmap(1, 1, 24, 4, bytes({0, 0, 0, 0})), "unsupported combination"},
      {"empty masks", bitmap(1, 1, 32, 3, bytes({0, 0, 0, 0}), "", std::string(12, '\0')), "masks are empty"},
      {"runs end before the picture", bitmap(4, 2, 8, 1, bytes({2, 1}), PALETTE), "truncated"},
      {"literal past the end", bitmap(4, 1, 8, 1, bytes({0, 4, 1}), PALETTE), "truncated"},
      {"a few bytes of runs for a big canvas", bitmap(8000, 8000, 8, 1, bytes({0, 1}), PALETTE), "too short"},
  };
  for (const Case& c : cases) {
    try {
      (void)BmpDecoder::decode(c.file);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
    }
  }
}

TEST(BmpDecoder, IconBitmapTakesItsMaskAsTransparency) {
  // 2 x 1 at 24 bits: the header counts two rows (colour and mask); mask bit 1 is transparent.
  std::string file = bitmap(2, 2, 24, 0, bytes({0, 0, 255, 0, 255, 0, 0, 0}) + bytes({0x40, 0, 0, 0}));
  const Raster r = BmpDecoder::decode_icon_bitmap(file.substr(14));
  EXPECT_EQ(r.bands, 4);
  EXPECT_EQ(pixels_of(r), (std::vector<int>{255, 0, 0, 255, 0, 255, 0, 0}));
  // 32-bit icons carry their alpha in the pixels.
  const Raster alpha = BmpDecoder::decode_icon_bitmap(bitmap(1, 2, 32, 0, bytes({1, 2, 3, 77})).substr(14));
  EXPECT_EQ(pixels_of(alpha), (std::vector<int>{3, 2, 1, 77}));
  EXPECT_THROW((void)BmpDecoder::decode_icon_bitmap(bitmap(1, 1, 24, 0, bytes({0, 0, 0, 0})).substr(14)), ValueError);
  EXPECT_THROW((void)BmpDecoder::decode_icon_bitmap(bitmap(2, 2, 8, 1, bytes({0, 1}), PALETTE).substr(14)), ValueError);
}

}  // namespace
}  // namespace sorvane::platform::vips
