#pragma once
// libvips as every image reader of the library uses it: started once per process, references
// released on every path, failures raised with the library's own message.

#include <vips/vips.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace sorvane::platform::vips {

// Starts libvips once (operation cache off, loaders for untrusted input refused, warnings
// silenced: damaged images fail their call instead).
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

}  // namespace sorvane::platform::vips
