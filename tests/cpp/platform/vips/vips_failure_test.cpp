// How a failed libvips call is reported: a lack of memory as one, whatever libvips calls it, and
// anything else as a ValueError carrying libvips' words.

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "base/errors.hpp"
#include "platform/vips/vips_image.hpp"

namespace sorvane::platform::vips {
namespace {

TEST(ImageFailure, ALackOfMemoryOrOfAWorkerThreadIsALackOfMemory) {
  start_vips();
  struct Case {
    const char* domain;
    const char* message;
    bool memory;
  };
  for (const Case& c : {Case{"glib", "Error creating thread: Resource temporarily unavailable", true},
                        Case{"vips_tracked", "out of memory --- size == 48MB", true},
                        Case{"pngload", "libpng read error", false}}) {
    vips_error(c.domain, "%s", c.message);
    if (c.memory) {
      EXPECT_THROW(image_failure("cannot write the image as PNG"), std::bad_alloc) << c.message;
    } else {
      try {
        image_failure("cannot read the image");
        ADD_FAILURE() << "no error for " << c.message;
      } catch (const ValueError& error) {
        EXPECT_EQ(std::string(error.what()), std::string("cannot read the image: ") + c.domain + ": " + c.message);
      }
    }
    EXPECT_EQ(vips_message(), "") << "the message buffer is left empty";
  }
}

}  // namespace
}  // namespace sorvane::platform::vips
