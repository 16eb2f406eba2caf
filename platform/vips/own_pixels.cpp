/*
 * Gives libvips images a pixel buffer mapped from the system and separates the life of the pixels
 * from the life of the image. The constructor maps zeroed memory and ties its unmapping to the
 * image's "postclose" signal, while give_back() drops the pages early. computed() evaluates a lazy
 * pipeline straight into such a buffer, strip by strip on the calling thread.
 */
#include "platform/vips/own_pixels.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "base/interruption.hpp"

namespace sorvane::platform::vips {

namespace {

struct Mapping {
  void* start;
  size_t size;
};

// The mapping goes when libvips closes the image, whoever held it last.
void unmap_on_close(VipsObject*, gpointer data) {
  auto* mapping = static_cast<Mapping*>(data);
  munmap(mapping->start, mapping->size);
  delete mapping;
}

size_t byte_size(int width, int height, int bands, VipsBandFormat format) {
  const auto per_pixel = static_cast<size_t>(bands) * static_cast<size_t>(vips_format_sizeof(format));
  const size_t limit = std::numeric_limits<size_t>::max();
  // Dividing the limit checks each product before it is formed. 400 by 300 in three 8-bit bands
  // passes and gives 360000 bytes.
  if (width <= 0 || height <= 0 || per_pixel == 0 || static_cast<size_t>(width) > limit / per_pixel ||
      static_cast<size_t>(height) > limit / (static_cast<size_t>(width) * per_pixel))
    throw std::bad_alloc();
  return static_cast<size_t>(width) * static_cast<size_t>(height) * per_pixel;
}

struct MinimiseAtEnd {
  VipsImage* image;
  ~MinimiseAtEnd() { vips_image_minimise_all(image); }
};

// Rows computed per request: a strip of the widest image allowed stays small, and a request to
// stop is answered between strips.
constexpr int STRIP_ROWS = 64;

}  // namespace

OwnPixels::OwnPixels(int width, int height, int bands, VipsBandFormat format, const std::string& what)
    : size_(byte_size(width, height, bands, format)) {
  // Allocated before the mapping exists, so a throwing allocation cannot leak mapped memory.
  auto mapping = std::make_unique<Mapping>();
  void* start = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) throw std::bad_alloc();
  *mapping = Mapping{start, size_};
  image_ = Image(vips_image_new_from_memory(start, size_, width, height, bands, format));
  if (!image_.get()) {
    // No image means no "postclose" signal, so the mapping and its record are released by hand.
    unmap_on_close(nullptr, mapping.release());
    image_failure(what);
  }
  g_signal_connect(image_.get(), "postclose", G_CALLBACK(unmap_on_close), mapping.release());
  pixels_ = start;
}

OwnPixels OwnPixels::computed(VipsImage* image, const std::string& what) {
  const int width = vips_image_get_width(image);
  const int height = vips_image_get_height(image);
  if (vips_image_get_coding(image) != VIPS_CODING_NONE) {
    vips_error("OwnPixels", "%s", "the image is coded");
    image_failure(what);
  }
  // Ends the computation as libvips' own ones end, on every path: the pipeline drops its caches
  // (a loader's line cache), which libvips' operation cache may otherwise keep after the call.
  const MinimiseAtEnd minimise{image};
  // Declared after the guard above, so the regions below are gone before the pipeline is
  // minimised.
  OwnPixels out(width, height, vips_image_get_bands(image), vips_image_get_format(image), what);
  if (vips_image_pipelinev(out.get(), VIPS_DEMAND_STYLE_THINSTRIP, image, nullptr) != 0) image_failure(what);
  const Ref<VipsRegion> source(vips_region_new(image));
  const Ref<VipsRegion> target(vips_region_new(out.get()));
  VipsRect whole{0, 0, width, height};
  // Attaches the target region to the output's own memory, so each prepared strip is written in
  // place without a further copy.
  if (!source.get() || !target.get() || vips_region_image(target.get(), &whole) != 0) image_failure(what);
  for (int top = 0; top < height; top += STRIP_ROWS) {
    base::check_stop();
    // The last strip is cut to fit: 150 rows run as 64, 64 and 22.
    VipsRect strip{0, top, width, std::min(STRIP_ROWS, height - top)};
    if (vips_region_prepare_to(source.get(), target.get(), &strip, 0, top) != 0) image_failure(what);
  }
  return out;
}

void OwnPixels::give_back() noexcept {
  // The pages go back but the address range stays mapped, so an image libvips still holds reads
  // zeros instead of faulting.
  if (pixels_) madvise(pixels_, size_, MADV_DONTNEED);
  pixels_ = nullptr;
  image_ = Image();
}

OwnPixels::~OwnPixels() { give_back(); }

// The source is left with null pixels, so its destructor does not discard pages that now belong
// here.
OwnPixels::OwnPixels(OwnPixels&& other) noexcept
    : image_(std::move(other.image_)), pixels_(std::exchange(other.pixels_, nullptr)), size_(other.size_) {}

OwnPixels& OwnPixels::operator=(OwnPixels&& other) noexcept {
  if (this != &other) {
    give_back();
    image_ = std::move(other.image_);
    pixels_ = std::exchange(other.pixels_, nullptr);
    size_ = other.size_;
  }
  return *this;
}

}  // namespace sorvane::platform::vips
