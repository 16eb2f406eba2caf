/*
 * Checks PcxDecoder against PCX files built in memory, so that each byte can be worked out by
 * hand. The pcx helper writes a header for a layout and appends coded data, mostly listed through
 * the bytes helper. Good files pass through recognises and then decode, and must give the exact
 * size, bands and pixels; damaged ones go straight to decode and must raise a ValueError whose
 * text holds a given phrase.
 */
#include "platform/vips/pcx_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::platform::vips {
namespace {

// Takes ints so that values above 127, such as 0xC1, can be listed without a narrowing error.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A 128-byte header (version 5, run-length coded) followed by the coded data.
std::string pcx(int bits, int planes, int width, int height, int line_bytes, const std::string& data,
                const std::string& palette16 = "", int encoding = 1) {
  std::string header(128, '\0');
  header[0] = 0x0A;
  header[1] = 5;
  header[2] = static_cast<char>(encoding);
  header[3] = static_cast<char>(bits);
  // The header holds the last column and row, not the size, and the first ones stay 0. Low bytes
  // come first: a width of 60000 is kept as 59999, bytes 0x5F, 0xEA.
  const int x_max = width - 1;
  const int y_max = height - 1;
  header[8] = static_cast<char>(x_max & 0xFF);
  header[9] = static_cast<char>((x_max >> 8) & 0xFF);
  header[10] = static_cast<char>(y_max & 0xFF);
  header[11] = static_cast<char>((y_max >> 8) & 0xFF);
  header.replace(16, palette16.size(), palette16);
  header[65] = static_cast<char>(planes);
  header[66] = static_cast<char>(line_bytes & 0xFF);
  header[67] = static_cast<char>(line_bytes >> 8);
  return header + data;
}

TEST(PcxDecoder, DecodesEveryLayout) {
  std::string end_palette(769, '\0');
  // Marker byte 12 precedes 256 colour triples, so entry 1 starts at 1 + 3 * 1 = 4.
  end_palette[0] = 12;
  end_palette[4] = 10;
  end_palette[5] = 20;
  end_palette[6] = 30;
  // Entries 2 and 3 of the header palette: blue and red.
  const std::string palette16 = bytes({0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0});
  struct Case {
    const char* name;
    std::string file;
    int width, height, bands;
    std::vector<int> pixels;
  };
  // A byte with both top bits set is a run, its low six bits the count: 0xC4, 1 means four ones.
  // In the two-plane case 0x80 gives the first plane bits 1, 0 and 0xC0 gives the second 1, 1. The
  // second plane weighs 2, so the pixels are entries 3 and 2, red then blue.
  const std::vector<Case> cases = {
      // Red, green and blue planes of two pixels; bytes from 0xC0 up need a run of one.
      {"three 8-bit planes", pcx(8, 3, 2, 1, 2, bytes({0xC1, 0xFF, 0, 0, 0xC1, 0xFF, 0xC2, 0})), 2, 1, 3,
       {255, 0, 0, 0, 255, 0}},
      // A run of four crosses from the first scan line into the second.
      {"8 bits with the end palette", pcx(8, 1, 2, 2, 2, bytes({0xC4, 1}) + end_palette), 2, 2, 3,
       {10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30}},
      {"8 bits grey", pcx(8, 1, 2, 1, 2, bytes({5, 7})), 2, 1, 1, {5, 7}},
      {"one bit", pcx(1, 1, 3, 1, 2, bytes({0xA0, 0})), 3, 1, 3, {255, 255, 255, 0, 0, 0, 255, 255, 255}},
      {"two one-bit planes through the header palette", pcx(1, 2, 2, 1, 1, bytes({0x80, 0xC1, 0xC0}), palette16), 2, 1, 3,
       {255, 0, 0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(PcxDecoder::recognises(c.file)) << c.name;
    const Raster r = PcxDecoder::decode(c.file);
    EXPECT_EQ(r.width, c.width) << c.name;
    EXPECT_EQ(r.height, c.height) << c.name;
    EXPECT_EQ(r.bands, c.bands) << c.name;
    EXPECT_EQ(std::vector<int>(r.pixels.begin(), r.pixels.end()), c.pixels) << c.name;
  }
}

TEST(PcxDecoder, RefusesDamagedFiles) {
  std::string backwards = pcx(8, 1, 2, 1, 2, bytes({5, 7}));
  backwards[4] = 9;  // x_min beyond x_max
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  // The last canvas needs 60000 * 60000 * 3 = 10.8 billion bytes, while 0xFF, 0 codes only 63, so
  // the data can be known to fall short.
  const std::vector<Case> cases = {
      {"header cut short", pcx(8, 1, 2, 1, 2, "").substr(0, 100), "not a PCX"},
      {"uncoded", pcx(8, 1, 2, 1, 2, bytes({5, 7}), "", 0), "not a PCX"},
      {"four bits", pcx(4, 1, 2, 1, 2, bytes({5, 7})), "not a PCX"},
      {"two 8-bit planes", pcx(8, 2, 2, 1, 2, bytes({5, 7, 5, 7})), "unsupported layout"},
      {"backwards window", backwards, "no pixels"},
      {"scan lines too short", pcx(8, 1, 20, 1, 10, std::string(20, '\1')), "too short"},
      {"data cut short", pcx(8, 3, 2, 1, 2, bytes({1, 2, 3})), "truncated"},
      {"run cut short", pcx(8, 1, 2, 1, 2, bytes({0xC2})), "truncated"},
      {"a few bytes for a big canvas", pcx(8, 3, 60000, 60000, 60000, bytes({0xFF, 0})), "truncated"},
  };
  for (const Case& c : cases) {
    try {
      (void)PcxDecoder::decode(c.file);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace sorvane::platform::vips
