// Images over pixels of our own: computed whole on the calling thread with their source's header,
// given back to the system when their owner goes although libvips may still hold the image, and
// operations run outside libvips' operation cache.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "platform/vips/own_pixels.hpp"
#include "platform/vips/vips_image.hpp"
#include "support/stop_request.hpp"

namespace sorvane::platform::vips {
namespace {

constexpr int WIDTH = 37;
constexpr int HEIGHT = 150;  // several strips

// A three-band picture whose every byte tells where it is, with a resolution and a comment.
Image pattern() {
  std::vector<uint8_t> pixels(static_cast<size_t>(WIDTH) * HEIGHT * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 251);
  Image image(vips_image_new_from_memory_copy(pixels.data(), pixels.size(), WIDTH, HEIGHT, 3, VIPS_FORMAT_UCHAR));
  image.get()->Xres = 3.5;
  image.get()->Yres = 7.25;
  vips_image_set_string(image.get(), "png-comment-0-Title", "kept");
  return image;
}

// Pages of [start, start + size) resident, or -1 when the range is not mapped.
long resident_pages(const void* start, size_t size) {
  const long page = sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> flags((size + page - 1) / page);
  if (mincore(const_cast<void*>(start), size, flags.data()) != 0) return errno == ENOMEM ? -1 : -2;
  long count = 0;
  for (unsigned char flag : flags) count += flag & 1;
  return count;
}

TEST(OwnPixels, AComputedImageHasItsSourcesPixelsHeaderAndMetadata) {
  start_vips();
  const Image source = pattern();
  const Image flipped = run_uncached("flip", "cannot flip", "in", source.get(), "direction", VIPS_DIRECTION_VERTICAL);
  const OwnPixels own = OwnPixels::computed(flipped.get(), "cannot compute");
  ASSERT_EQ(vips_image_get_width(own.get()), WIDTH);
  ASSERT_EQ(vips_image_get_height(own.get()), HEIGHT);
  for (int y = 0; y < HEIGHT; ++y)
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(own.row(y)), WIDTH * 3),
              std::string(reinterpret_cast<const char*>(VIPS_IMAGE_ADDR(source.get(), 0, HEIGHT - 1 - y)), WIDTH * 3))
        << "row " << y;
  EXPECT_EQ(vips_image_get_xres(own.get()), 3.5);
  EXPECT_EQ(vips_image_get_yres(own.get()), 7.25);
  EXPECT_EQ(vips_image_get_interpretation(own.get()), vips_image_get_interpretation(source.get()));
  const char* comment = nullptr;
  ASSERT_EQ(vips_image_get_string(own.get(), "png-comment-0-Title", &comment), 0);
  EXPECT_STREQ(comment, "kept");
}

TEST(OwnPixels, ComputingALoadedPictureLeavesNoPixelsOfLibvipsBehind) {
  start_vips();
  const std::string png = saved_uncached("pngsave_buffer", "cannot save", "in", pattern().get());
  const size_t before = vips_tracked_get_mem();
  {
    const Image loaded = load_picture(png, "cannot identify");
    ASSERT_TRUE(loaded.get());
    const OwnPixels own = OwnPixels::computed(loaded.get(), "cannot decode");
  }
  // The loader's own line cache, which libvips' operation cache may keep after the call, has
  // dropped its lines.
  EXPECT_EQ(vips_tracked_get_mem(), before);
}

TEST(OwnPixels, PixelsGoBackWithTheOwnerAndTheMappingWhenLibvipsLetsGo) {
  start_vips();
  constexpr int width = 256, height = 1024;  // 1 MiB
  VipsImage* held = nullptr;                  // libvips' own reference, as its cache would keep one
  const uint8_t* pixels = nullptr;
  {
    OwnPixels own(width, height, 4, VIPS_FORMAT_UCHAR, "cannot make the image");
    for (int y = 0; y < height; ++y) std::fill_n(own.row(y), width * 4, uint8_t{200});
    pixels = own.row(0);
    held = VIPS_IMAGE(g_object_ref(own.get()));
    EXPECT_EQ(resident_pages(pixels, width * height * 4), width * height * 4 / sysconf(_SC_PAGESIZE));
  }
  EXPECT_EQ(resident_pages(pixels, width * height * 4), 0) << "the pages went back with the owner";
  EXPECT_EQ(*VIPS_IMAGE_ADDR(held, 5, 7), 0) << "the image libvips holds still reads, as zeros";
  g_object_unref(held);
  EXPECT_EQ(resident_pages(pixels, width * height * 4), -1) << "the mapping went with libvips' last reference";
}

TEST(OwnPixels, ADamagedPictureFailsNamingTheWork) {
  start_vips();
  const std::string png = saved_uncached("pngsave_buffer", "cannot save", "in", pattern().get());
  const size_t before = vips_tracked_get_mem();
  {
    const Image damaged = load_picture(std::string_view(png).substr(0, png.size() / 2), "cannot identify");
    ASSERT_TRUE(damaged.get());
    try {
      OwnPixels::computed(damaged.get(), "cannot decode the image");
      ADD_FAILURE() << "a damaged picture was computed";
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()).rfind("cannot decode the image: ", 0), 0u) << error.what();
    }
  }
  EXPECT_EQ(vips_tracked_get_mem(), before) << "the failed pipeline dropped its caches too";
}

TEST(OwnPixels, AStopRequestEndsTheComputationAsTheHostsInterruption) {
  start_vips();
  const Image source = pattern();
  const testing::StopOutcome outcome =
      testing::run_asked_to_stop([&] { OwnPixels::computed(source.get(), "cannot compute"); });
  EXPECT_EQ(outcome.other_failure, "") << "the computation failed otherwise";
  EXPECT_TRUE(outcome.interrupted);
}

TEST(RunUncached, LeavesTheOperationCacheAsItWas) {
  start_vips();
  const Image source = pattern();
  const int before = vips_cache_get_size();
  const Image inverted = run_uncached("invert", "cannot invert", "in", source.get());
  EXPECT_EQ(vips_cache_get_size(), before);
  // (A save runs operations of its own inside, which libvips caches as it will.)
  const std::string png = saved_uncached("pngsave_buffer", "cannot save", "in", inverted.get(), "compression", 6);

  // The same calls through libvips' own entry points: the cache keeps the first, and the bytes
  // saved are the same.
  const int saved = vips_cache_get_size();
  Image cached;
  ASSERT_EQ(vips_invert(source.get(), cached.out(), nullptr), 0);
  EXPECT_TRUE(vips_cache_get_size() > saved || saved >= vips_cache_get_max());
  void* buffer = nullptr;
  size_t length = 0;
  ASSERT_EQ(vips_pngsave_buffer(cached.get(), &buffer, &length, "compression", 6, nullptr), 0);
  EXPECT_EQ(take_buffer(buffer, length), png);
}

TEST(RunUncached, AFailedOperationFailsNamingTheWork) {
  start_vips();
  const Image source = pattern();
  EXPECT_THROW(run_uncached("no_such_operation", "cannot run", "in", source.get()), ValueError);
  try {
    run_uncached("extract_area", "cannot cut", "input", source.get(), "left", 0, "top", 0, "width", WIDTH + 1,
                 "height", 1);
    ADD_FAILURE() << "an area outside the image was cut";
  } catch (const ValueError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("cannot cut: ", 0), 0u) << error.what();
  }
}

}  // namespace
}  // namespace sorvane::platform::vips
