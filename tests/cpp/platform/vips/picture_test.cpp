#include "platform/vips/picture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "base/errors.hpp"

namespace sorvane::platform::vips {
namespace {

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
    if (std::string(c.file) != "three_frames.gif") {
      EXPECT_EQ(info.mode, c.mode) << c.file;
    }
  }
  EXPECT_THROW(picture_info("not a picture"), ValueError);
  EXPECT_THROW(picture_info(""), ValueError);
}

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

}  // namespace
}  // namespace sorvane::platform::vips
