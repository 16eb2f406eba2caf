#pragma once
// libvips as every image reader of the library uses it: started once per process, references
// released on every path, failures raised with the library's own message. libvips' settings
// belong to the host process (it may use libvips itself): nothing here changes its concurrency,
// its operation cache, its blocked operations or its log handlers.

#include <vips/vips.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace sorvane::platform::vips {

// Starts libvips once, if the host has not already.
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

// How load_picture reads: the page range of the loaders that read several pages or frames.
struct LoadRange {
  int page = 0;
  int n = 1;
};

// Loads encoded picture bytes, sequentially and failing on any decoding error, with a loader of
// our own list only (PNG, JPEG, GIF, WebP, TIFF, HEIF, JPEG 2000 and PPM/PNM): the loaders libvips
// marks as unsafe for untrusted input, its general converter among them, never run. The load
// stays out of libvips' operation cache (which would keep a pointer to `bytes`), and the image,
// and every image made from it, computes with one worker: this libvips release can lose a
// decoding error, or abort, when a damaged image stops a pipeline that runs several. An empty
// image when no loader of the list knows the bytes, with libvips' error naming a loader that
// knows them but is not on the list ("svgload_buffer: operation is blocked"); a failed load
// raises ValueError "<what>: <libvips message>".
Image load_picture(std::string_view bytes, const std::string& what, LoadRange range = {});

// Operations run outside libvips' operation cache, which would keep each one's inputs and output
// (decoded pixels among them) alive after the call, in memory neither the caller nor the host can
// give back. `arguments` are name, value pairs as vips_object_set takes them; a failure raises as
// image_failure(what). The operation's "out" image:
template <class... Arguments>
Image run_uncached(const char* operation, const std::string& what, Arguments... arguments);
// The bytes of the operation's "buffer" output (a "save to buffer" operation):
template <class... Arguments>
std::string saved_uncached(const char* operation, const std::string& what, Arguments... arguments);

// The libvips error of the failed call, as one line, with the message buffer emptied.
std::string vips_message();

// Raises ValueError "<what>: <libvips message>", or std::bad_alloc where the message says memory
// ran out or a worker thread could not be started.
[[noreturn]] void image_failure(const std::string& what);

// Bytes written by a libvips "save to buffer" call, freed on every path.
std::string take_buffer(void* buffer, size_t length);

namespace detail {
VipsOperation* new_operation(const char* operation, const std::string& what);
// Builds `operation` (its arguments set with status `set`), takes its output and releases it.
Image take_image(VipsOperation* operation, int set, const std::string& what);
std::string take_bytes(VipsOperation* operation, int set, const std::string& what);
}  // namespace detail

template <class... Arguments>
Image run_uncached(const char* operation, const std::string& what, Arguments... arguments) {
  VipsOperation* built = detail::new_operation(operation, what);
  return detail::take_image(built, vips_object_set(VIPS_OBJECT(built), arguments..., nullptr), what);
}

template <class... Arguments>
std::string saved_uncached(const char* operation, const std::string& what, Arguments... arguments) {
  VipsOperation* built = detail::new_operation(operation, what);
  return detail::take_bytes(built, vips_object_set(VIPS_OBJECT(built), arguments..., nullptr), what);
}

}  // namespace sorvane::platform::vips
