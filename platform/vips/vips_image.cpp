#include "platform/vips/vips_image.hpp"

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "base/errors.hpp"

namespace sorvane::platform::vips {

void start_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("sorvane") != 0) throw std::runtime_error("libvips cannot start: " + std::string(vips_error_buffer()));
  });
}

std::string vips_message() {
  std::string message = vips_error_buffer();
  vips_error_clear();
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  for (char& c : message)
    if (c == '\n') c = ';';
  return message;
}

void image_failure(const std::string& what) {
  const std::string detail = vips_message();
  throw ValueError(detail.empty() ? what : what + ": " + detail);
}

std::string take_buffer(void* buffer, size_t length) {
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

Operation::~Operation() {
  if (operation_.get()) vips_object_unref_outputs(VIPS_OBJECT(operation_.get()));
}

void Operation::build() {
  if (vips_object_build(VIPS_OBJECT(operation_.get())) != 0) fail();
}

void Operation::fail() {
  vips_object_unref_outputs(VIPS_OBJECT(operation_.get()));
  image_failure(what_);
}

Image Operation::image(const char* name) const {
  Image out;
  g_object_get(operation_.get(), name, out.out(), nullptr);
  if (!out.get()) throw ValueError(what_ + ": no image made");
  with_own_concurrency(out.get());
  return out;
}

std::string Operation::buffer(const char* name) const {
  VipsBlob* blob = nullptr;
  g_object_get(operation_.get(), name, &blob, nullptr);
  if (!blob) throw ValueError(what_ + ": nothing written");
  size_t length = 0;
  const void* data = vips_blob_get(blob, &length);
  std::string out(static_cast<const char*>(data), length);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

Image to_uchar(VipsImage* image, const std::string& what) {
  return Operation("cast", what, "in", image, "format", VIPS_FORMAT_UCHAR).image();
}

Reals::Reals(std::initializer_list<double> values)
    : array_(vips_array_double_new(values.begin(), static_cast<int>(values.size()))) {}

Reals::~Reals() { vips_area_unref(VIPS_AREA(array_)); }

void with_own_concurrency(VipsImage* image) { vips_image_set_int(image, VIPS_META_CONCURRENCY, 1); }

Image image_from_pixels(const void* pixels, size_t size, int width, int height, int bands) {
  Image image(vips_image_new_from_memory_copy(pixels, size, width, height, bands, VIPS_FORMAT_UCHAR));
  if (!image.get()) image_failure("cannot build the image");
  with_own_concurrency(image.get());
  return image;
}

namespace {

// The loaders libvips marks unfit for untrusted input that read one simple format each, which
// the library does use.
bool simple_format_loader(const char* loader) {
  return std::strncmp(loader, "VipsForeignLoadPpm", 18) == 0 || std::strncmp(loader, "VipsForeignLoadJp2k", 19) == 0;
}

const char* usable(const char* loader) {
  vips_error_clear();
  if (!loader) return nullptr;
  const GType type = g_type_from_name(loader);
  if (!type) return nullptr;
  gpointer klass = g_type_class_ref(type);
  const int flags = VIPS_OPERATION_CLASS(klass)->flags;
  g_type_class_unref(klass);
  if (flags & VIPS_OPERATION_BLOCKED) return nullptr;
  if ((flags & VIPS_OPERATION_UNTRUSTED) && !simple_format_loader(loader)) return nullptr;
  return loader;
}

// The loaders of several pages or frames take the range to read.
bool paged(const char* loader) {
  for (const char* format : {"Gif", "Webp", "Tiff", "Heif"})
    if (std::strstr(loader, format)) return true;
  return false;
}

template <class Input>
Image load(const char* loader, const char* input_name, Input input, const LoadOptions& options,
           const std::string& what) {
  if (!loader) throw ValueError(what + ": no loader");
  if (options.page >= 0 && paged(loader))
    return Operation(loader, what, input_name, input, "fail_on", VIPS_FAIL_ON_ERROR, "access", options.access, "page",
                     options.page, "n", options.n)
        .image();
  return Operation(loader, what, input_name, input, "fail_on", VIPS_FAIL_ON_ERROR, "access", options.access).image();
}

}  // namespace

const char* buffer_loader(std::string_view bytes) {
  return usable(vips_foreign_find_load_buffer(bytes.data(), bytes.size()));
}

const char* source_loader(VipsSource* source) { return usable(vips_foreign_find_load_source(source)); }

Image load_buffer(const char* loader, std::string_view bytes, const LoadOptions& options, const std::string& what) {
  // The blob refers to the caller's bytes without copying them.
  VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
  try {
    Image image = load(loader, "buffer", blob, options, what);
    vips_area_unref(VIPS_AREA(blob));
    return image;
  } catch (...) {
    vips_area_unref(VIPS_AREA(blob));
    throw;
  }
}

Image load_source(const char* loader, VipsSource* source, const LoadOptions& options, const std::string& what) {
  return load(loader, "source", source, options, what);
}

}  // namespace sorvane::platform::vips
