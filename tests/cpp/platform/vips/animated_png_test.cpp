#include "platform/vips/animated_png.hpp"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "platform/vips/picture.hpp"
#include "platform/vips/vips_image.hpp"

namespace sorvane::platform::vips {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(SORVANE_FIXTURES) + "/image/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

using Rgb = std::array<int, 3>;

// The colour of one pixel of a PNG file, read by libvips.
Rgb colour_at(const std::string& png, int x, int y) {
  start_vips();
  Image image(vips_image_new_from_buffer(png.data(), png.size(), "", nullptr));
  EXPECT_NE(image.get(), nullptr);
  double* values = nullptr;
  int count = 0;
  EXPECT_EQ(vips_getpoint(image.get(), &values, &count, x, y, nullptr), 0);
  Rgb out{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2])};
  g_free(values);
  return out;
}

// The position of the data of the `nth` chunk of `type`.
size_t chunk_data(const std::string& png, const std::string& type, int nth = 0) {
  size_t at = png.find(type);
  for (int i = 0; i < nth; ++i) at = png.find(type, at + 4);
  EXPECT_NE(at, std::string::npos) << type;
  return at + 4;
}

const Rgb GROUND{20, 90, 200};
const Rgb RED{230, 20, 20};
const Rgb BLACK{0, 0, 0};

TEST(AnimatedPng, CompositesEveryFrame) {
  // Three frames: the picture, a red box top right, the box moved bottom left; Pillow stores the
  // later two as changed regions only.
  const std::string png = fixture("animated.png");
  EXPECT_EQ(AnimatedPng::frame_count(png), 3);
  const auto frames = AnimatedPng::frames(png);
  ASSERT_EQ(frames.size(), 3u);
  for (const auto& frame : frames) {
    const PictureInfo info = picture_info(frame);
    EXPECT_EQ(info.format, "PNG");
    EXPECT_EQ(info.frames, 1);  // a plain PNG, no longer animated
    EXPECT_EQ(info.width, 16);
    EXPECT_EQ(info.height, 12);
  }
  EXPECT_EQ(colour_at(frames[0], 12, 2), GROUND);
  EXPECT_EQ(colour_at(frames[1], 12, 2), RED);
  EXPECT_EQ(colour_at(frames[1], 2, 10), GROUND);
  EXPECT_EQ(colour_at(frames[1], 5, 5), (Rgb{250, 220, 30}));  // kept from the first frame
  EXPECT_EQ(colour_at(frames[2], 12, 2), GROUND);
  EXPECT_EQ(colour_at(frames[2], 2, 10), RED);

  // A default image outside the animation comes first, then the animation's own frames.
  const auto with_default = AnimatedPng::frames(fixture("animated_default.png"));
  ASSERT_EQ(with_default.size(), 3u);
  EXPECT_EQ(colour_at(with_default[0], 12, 2), GROUND);
  EXPECT_EQ(colour_at(with_default[1], 12, 2), RED);
  EXPECT_EQ(colour_at(with_default[2], 2, 10), RED);

  EXPECT_EQ(AnimatedPng::frame_count(fixture("picture.png")), 0);
  EXPECT_EQ(AnimatedPng::frame_count("not a picture"), 0);
  // A plain PNG cut short is the PNG reader's business: no animation, and no error from here.
  const std::string plain = fixture("picture.png");
  EXPECT_EQ(AnimatedPng::frame_count(plain.substr(0, plain.size() - 20)), 0);
  EXPECT_EQ(picture_info(plain.substr(0, plain.size() - 20)).frames, 1);
}

TEST(AnimatedPng, DisposalClearsOrRestoresTheRegion) {
  // The first frame covers the whole canvas; cleared after it, the second frame (a small region)
  // shows on a transparent ground, black without an alpha band. "Previous" on the first frame
  // means the same, there being nothing earlier.
  for (const int dispose : {1, 2}) {
    std::string png = fixture("animated.png");
    png[chunk_data(png, "fcTL") + 24] = static_cast<char>(dispose);
    const auto frames = AnimatedPng::frames(png);
    EXPECT_EQ(colour_at(frames[1], 0, 0), BLACK) << dispose;
    EXPECT_EQ(colour_at(frames[1], 12, 2), RED) << dispose;
  }
}

TEST(AnimatedPng, RefusesDamagedAnimations) {
  const std::string good = fixture("animated.png");
  std::string outside = good;
  outside[chunk_data(outside, "fcTL", 1) + 12 + 3] = 100;  // x offset of the second frame
  std::string bad_data = good;
  const size_t fdat = chunk_data(bad_data, "fdAT");
  for (size_t i = fdat + 4; i < fdat + 12; ++i) bad_data[i] = 'x';
  // A second image header (claiming a far bigger canvas) after the animation control.
  std::string second_header = good;
  const size_t ihdr = chunk_data(second_header, "IHDR") - 8;
  second_header.insert(chunk_data(second_header, "acTL") + 12, second_header.substr(ihdr, 25));
  std::string bad_dispose = good;
  bad_dispose[chunk_data(bad_dispose, "fcTL") + 24] = 7;
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"chunk cut short", good.substr(0, chunk_data(good, "fdAT") + 6), "truncated"},
      {"frame outside the canvas", outside, "outside the canvas"},
      {"damaged frame data", bad_data, "cannot decode a frame"},
      {"unknown disposal", bad_dispose, "unknown disposal"},
      {"second image header", second_header, "more than one image header"},
  };
  for (const Case& c : cases) {
    try {
      (void)AnimatedPng::frames(c.file);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
    }
  }
  // An animation control that declares no frames leaves a plain PNG.
  std::string none = good;
  for (int i = 0; i < 4; ++i) none[chunk_data(none, "acTL") + static_cast<size_t>(i)] = 0;
  EXPECT_EQ(AnimatedPng::frame_count(none), 0);
  EXPECT_EQ(picture_info(none).frames, 1);
}

}  // namespace
}  // namespace sorvane::platform::vips
