#pragma once
// Images whose pixels sit in memory of our own, mapped straight from the system, for the images a
// call makes on its way to a result. libvips' operation cache keeps the operations that its calls
// make inside themselves, input images included, after the call has returned: pixels libvips
// allocated for such an image would stay with the process until the cache lets go. Ours go back
// to the system as soon as the call is done with them; only the empty mapping waits for libvips
// to drop the image.

#include <vips/vips.h>

#include <cstddef>
#include <string>

#include "platform/vips/vips_image.hpp"

namespace sorvane::platform::vips {

class OwnPixels {
 public:
  // Zeroed pixels of this shape, with the header libvips gives a memory image of it.
  OwnPixels(int width, int height, int bands, VipsBandFormat format, const std::string& what);

  // `image` computed whole, with its header and metadata. The work runs on the calling thread,
  // in strips, stopping between them when the host asks: libvips would run it on worker threads
  // of its own, whose memory stays with the process. However it ends, the pipeline then drops
  // its caches, as at the end of libvips' own computations. A failure raises as
  // image_failure(what).
  static OwnPixels computed(VipsImage* image, const std::string& what);

  ~OwnPixels();
  OwnPixels(OwnPixels&& other) noexcept;
  OwnPixels& operator=(OwnPixels&& other) noexcept;
  OwnPixels(const OwnPixels&) = delete;
  OwnPixels& operator=(const OwnPixels&) = delete;

  VipsImage* get() const { return image_.get(); }
  VipsPel* row(int y) const { return VIPS_IMAGE_ADDR(image_.get(), 0, y); }

 private:
  void give_back() noexcept;

  Image image_;
  void* pixels_ = nullptr;
  size_t size_ = 0;
};

}  // namespace sorvane::platform::vips
