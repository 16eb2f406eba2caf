#pragma once
// libvips as every image reader of the library uses it: started once per process, references
// released on every path, failures raised with the library's own message. libvips' settings are
// the whole process's (the host may use libvips itself), so the library changes none of them and
// makes its choices per call instead: its operations run outside the operation cache, its
// pictures are computed by one worker each, and its loaders are chosen by name, never one that
// libvips marks as unfit for untrusted input.

#include <vips/vips.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace sorvane::platform::vips {

// Starts libvips once; its process-wide settings stay as they are.
void start_vips();

// One reference to a libvips object, released on every path.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* object) : object_(object) {}
  ~Ref() {
    if (object_) g_object_unref(object_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  T* get() const { return object_; }
  T** out() { return &object_; }  // for an output argument; the slot must be empty

 private:
  T* object_ = nullptr;
};

using Image = Ref<VipsImage>;

// The libvips error of the failed call, as one line, with the message buffer emptied.
std::string vips_message();

// Raises ValueError "<what>: <libvips message>".
[[noreturn]] void image_failure(const std::string& what);

// Bytes written by a libvips "save to buffer" call, freed on every path.
std::string take_buffer(void* buffer, size_t length);

// A libvips operation built for this library alone, outside the process's operation cache (a
// cached operation would keep our pictures, and through a lazy loader the caller's bytes, alive
// after the call). Its outputs are read once it is built.
class Operation {
 public:
  // Builds the operation `name` ("colourspace", "pngsave_buffer") from (argument name, value)
  // pairs as vips_object_set takes them; ValueError "<what>: <libvips message>" on failure.
  template <class... Arguments>
  Operation(const char* name, const std::string& what, Arguments... arguments) : what_(what) {
    operation_ = Ref<VipsOperation>(vips_operation_new(name));
    if (!operation_.get()) image_failure(what_);
    if (vips_object_set(VIPS_OBJECT(operation_.get()), arguments..., nullptr) != 0) fail();
    build();
  }
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // The image output `name`, computed by one worker (see with_own_concurrency).
  Image image(const char* name = "out") const;
  // The bytes of a blob output, as a "save to buffer" operation writes them.
  std::string buffer(const char* name = "buffer") const;

 private:
  void build();
  [[noreturn]] void fail();
  std::string what_;
  Ref<VipsOperation> operation_;
};

// One worker computes the image and whatever is derived from it: the thread pool of this libvips
// release can abort the process (an assertion in its worker allocation) when a damaged image
// stops a pipeline that runs several workers. Callers with many pictures run them on threads of
// their own. The image must be ours alone (just made, not shared through the cache).
void with_own_concurrency(VipsImage* image);

// Every band cast to 8 bits, values clipped.
Image to_uchar(VipsImage* image, const std::string& what);

// A libvips array of reals (a background colour, a band constant), released on every path.
class Reals {
 public:
  Reals(std::initializer_list<double> values);
  ~Reals();
  Reals(const Reals&) = delete;
  Reals& operator=(const Reals&) = delete;
  VipsArrayDouble* get() const { return array_; }

 private:
  VipsArrayDouble* array_;
};

// An image over a copy of 8-bit pixels (`bands` interleaved), for our own decoders' output.
Image image_from_pixels(const void* pixels, size_t size, int width, int height, int bands);

// The loader libvips would use for these bytes, as the name of its class
// ("VipsForeignLoadPngBuffer"), when it is one this library uses on untrusted bytes: one that
// libvips does not mark unfit for them (the general converters are), or one of the readers of a
// single simple format (PPM/PNM, JPEG 2000 over OpenJPEG), or none, nullptr. Loaders that the
// host blocked stay unused.
const char* buffer_loader(std::string_view bytes);
const char* source_loader(VipsSource* source);

struct LoadOptions {
  VipsAccess access = VIPS_ACCESS_SEQUENTIAL;
  int page = -1;  // with `n`, for the loaders of pages or frames; -1: not given
  int n = 1;
};

// The picture `loader` (from buffer_loader/source_loader) reads, lazily, failing on the first
// damage; the bytes (or the source) must outlive the image. ValueError "<what>: ..." on failure.
Image load_buffer(const char* loader, std::string_view bytes, const LoadOptions& options, const std::string& what);
Image load_source(const char* loader, VipsSource* source, const LoadOptions& options, const std::string& what);

}  // namespace sorvane::platform::vips
