/*
 * Checks picking the largest picture out of an icon file. The result is a variant: a PNG entry
 * comes back as a view of its still encoded bytes, a bitmap entry as a decoded Raster. Good icons
 * are read from fixture files, while damaged ones are assembled byte by byte, each expected to
 * raise ValueError with a telling message.
 */
#include "platform/vips/ico_decoder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "base/errors.hpp"
#include "platform/vips/picture.hpp"

namespace sorvane::platform::vips {
namespace {

std::string fixture(const std::string& name) {
  // A file that cannot be opened gives an empty string here, so a missing fixture shows up only in
  // the checks that use it.
  std::ifstream in(std::string(SORVANE_FIXTURES) + "/image/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// An icon directory entry: width, height, colours, reserved, planes, bits, size, offset.
std::string entry(int side, int bits, uint32_t size, uint32_t offset) {
  // Numbers are little-endian, and only the low two bytes of size and offset are written, so this
  // works up to 65535: 5000 becomes 0x88, 0x13.
  return bytes({side, side, 0, 0, 1, 0, bits, 0, static_cast<int>(size & 0xFF), static_cast<int>((size >> 8) & 0xFF), 0,
                0, static_cast<int>(offset & 0xFF), static_cast<int>((offset >> 8) & 0xFF), 0, 0});
}

TEST(IcoDecoder, TakesTheLargestEntry) {
  // Pillow's icons: PNG entries of 16 and 32 pixels, and the same as bitmaps with masks.
  const std::string png_icon = fixture("picture.ico");
  // A string_view owns no bytes, so the icon stays in a named string until the view has been read.
  const auto png = IcoDecoder::largest_picture(png_icon);
  ASSERT_TRUE(std::holds_alternative<std::string_view>(png));
  const PictureInfo info = picture_info(std::get<std::string_view>(png));
  EXPECT_EQ(info.format, "PNG");
  EXPECT_EQ(info.width, 32);

  const auto bitmap = IcoDecoder::largest_picture(fixture("bitmap.ico"));
  ASSERT_TRUE(std::holds_alternative<Raster>(bitmap));
  const Raster& r = std::get<Raster>(bitmap);
  EXPECT_EQ(r.width, 32);
  EXPECT_EQ(r.height, 32);
  EXPECT_EQ(r.bands, 4);
  // Same picture both ways: the top-left pixel is the blue ground, opaque.
  EXPECT_EQ((std::vector<int>(r.pixels.begin(), r.pixels.begin() + 4)), (std::vector<int>{20, 90, 200, 255}));
}

TEST(IcoDecoder, RefusesDamagedIcons) {
  // This 6-byte header declares one entry. With a 16-byte entry after it, picture data starts at
  // 22; with two entries it would start at 38.
  const std::string header_one = bytes({0, 0, 1, 0, 1, 0});
  // A 1 x 1 bitmap entry whose information header has an unknown size.
  const std::string odd_bitmap = bytes({7, 0, 0, 0}) + std::string(36, '\0');
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  // The second case declares two entries but holds one. The last one has a valid offset and size,
  // 22 + 40 bytes, so its error comes from the bitmap header instead of the bounds checks.
  const std::vector<Case> cases = {
      {"no entries", bytes({0, 0, 1, 0, 0, 0}), "not an icon"},
      {"directory cut short", bytes({0, 0, 1, 0, 2, 0}) + entry(1, 32, 40, 38), "truncated"},
      {"entry beyond the end", header_one + entry(1, 32, 40, 5000), "truncated"},
      {"entry longer than the file", header_one + entry(1, 32, 4000, 22) + odd_bitmap, "truncated"},
      {"damaged bitmap entry", header_one + entry(1, 32, 40, 22) + odd_bitmap, "unsupported header size"},
  };
  for (const Case& c : cases) {
    try {
      (void)IcoDecoder::largest_picture(c.file);
      // ADD_FAILURE records the problem without leaving the loop, so the remaining cases still
      // run.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace sorvane::platform::vips
