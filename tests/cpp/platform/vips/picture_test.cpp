/*
 * Checks how whole picture files are described, turned to grey, converted and split into frames,
 * using fixture files and one picture encoded on the spot. The results feed each other: what
 * convert_picture writes is read back by picture_info and grey_levels, so a fault in one may show
 * in the test of another. Lossless formats are compared through their grey levels with a PPM of
 * the same picture, which spares the tests a list of expected pixels.
 */
#include "platform/vips/picture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "base/errors.hpp"

namespace sorvane::platform::vips {
namespace {

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string, which picture_info refuses with a ValueError.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(SORVANE_FIXTURES) + "/image/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(PictureInfo, FormatModeAndFrames) {
  struct Case {
    const char* file;
    const char* format;
    const char* mode;
    int frames;
  };
  for (const Case& c : {Case{"picture.png", "PNG", "RGB", 1}, Case{"picture.jpg", "JPEG", "RGB", 1},
                        Case{"three_frames.gif", "GIF", "RGB", 3}, Case{"rgba.png", "PNG", "RGBA", 1},
                        Case{"flat_grey.png", "PNG", "L", 1}}) {
    const PictureInfo info = picture_info(fixture(c.file));
    EXPECT_EQ(info.format, c.format) << c.file;
    EXPECT_EQ(info.frames, c.frames) << c.file;
    // The GIF's mode is not compared; the RGB in its row only fills the field.
    if (std::string(c.file) != "three_frames.gif") {
      EXPECT_EQ(info.mode, c.mode) << c.file;
    }
  }
  EXPECT_THROW(picture_info("not a picture"), ValueError);
  EXPECT_THROW(picture_info(""), ValueError);
}

// The deviation divides by the number of pixels n, not n - 1; the other divisor would miss the
// checkerboard's value, about 127.4, by far more than 1e-9.
TEST(GreyLevels, PillowLumaAndPopulationDeviation) {
  int width = 0;
  int height = 0;
  const auto flat = grey_levels(fixture("flat_grey.png"), width, height);
  EXPECT_EQ(width * height, 1600);
  EXPECT_EQ(grey_standard_deviation(flat), 0.0);
  const auto board = grey_levels(fixture("checkerboard.png"), width, height);
  // 13 of 25 squares white: p = 0.52, deviation = 255 * sqrt(p (1 - p)).
  EXPECT_NEAR(grey_standard_deviation(board), 255 * std::sqrt(0.52 * 0.48), 1e-9);
  // Pure red in 601 luma is 76.
  const unsigned char red[3] = {255, 0, 0};
  // PNG is lossless, so the pixel comes back as pure red: 0.299 * 255 = 76.2, which rounds to 76.
  const auto red_grey = grey_levels(encode_rgb(red, 1, 1, 3, "PNG"), width, height);
  ASSERT_EQ(red_grey.size(), 1u);
  EXPECT_EQ(red_grey[0], 76);
}

TEST(ConvertPicture, FlattensRgbaOverWhite) {
  const std::string png = convert_picture(fixture("rgba.png"), "PNG");
  EXPECT_EQ(picture_info(png).mode, "RGB");
  const std::string jpeg = convert_picture(fixture("rgba.png"), "JPEG");
  EXPECT_EQ(picture_info(jpeg).format, "JPEG");
  int width = 0;
  int height = 0;
  const auto grey = grey_levels(png, width, height);
  EXPECT_EQ(grey[8 * width + 13], 255);  // the transparent half is white
}

TEST(PictureInfo, ReadsTheFurtherFormatsWithoutTheGeneralConverter) {
  // The same 16 x 12 picture in each format, lossless; its grey levels must match those of
  // the PPM file, which libvips' own loader reads.
  int width = 0;
  int height = 0;
  // Taken before the loop because grey_levels overwrites width and height on each call; the size
  // asserted here vouches for the reference alone.
  const auto reference = grey_levels(fixture("picture.ppm"), width, height);
  ASSERT_EQ(width, 16);
  ASSERT_EQ(height, 12);
  struct Case {
    const char* file;
    const char* format;
    int frames;
  };
  for (const Case& c : {Case{"picture.bmp", "BMP", 1}, Case{"picture_8bit.bmp", "BMP", 1},
                        Case{"masks_16bit.bmp", "BMP", 1}, Case{"alpha_32bit.bmp", "BMP", 1},
                        Case{"picture.tga", "TGA", 1}, Case{"picture_rle.tga", "TGA", 1}, Case{"picture.ppm", "PPM", 1},
                        Case{"picture.pcx", "PCX", 1}, Case{"picture_8bit.pcx", "PCX", 1},
                        Case{"picture.jp2", "JPEG2000", 1}, Case{"picture.j2k", "JPEG2000", 1},
                        Case{"animated.png", "PNG", 3}, Case{"animated_default.png", "PNG", 3}}) {
    const std::string bytes = fixture(c.file);
    const PictureInfo info = picture_info(bytes);
    EXPECT_EQ(info.format, c.format) << c.file;
    EXPECT_EQ(info.frames, c.frames) << c.file;
    EXPECT_EQ(info.width, 16) << c.file;
    const std::string png = convert_picture(bytes, "PNG");
    EXPECT_EQ(picture_info(png).format, "PNG") << c.file;
    const auto grey = grey_levels(bytes, width, height);
    // Five bits per channel lose the low bits; the others are exact.
    if (std::string(c.file) == "masks_16bit.bmp") {
      // Equal sizes are asserted first, since the loop indexes the reference by positions of the
      // decoded picture.
      ASSERT_EQ(grey.size(), reference.size());
      for (size_t i = 0; i < grey.size(); ++i) EXPECT_NEAR(grey[i], reference[i], 6) << c.file << " " << i;
    } else {
      EXPECT_EQ(grey, reference) << c.file;
    }
    // One encoded picture is expected for each frame, so the animated files must give three, not
    // just their first.
    EXPECT_EQ(encode_frames(bytes, info.frames, info.format).size(), static_cast<size_t>(c.frames)) << c.file;
  }
  EXPECT_EQ(picture_info(fixture("picture.ico")).format, "ICO");
  EXPECT_EQ(picture_info(fixture("bitmap.ico")).width, 32);
}

}  // namespace
}  // namespace sorvane::platform::vips
