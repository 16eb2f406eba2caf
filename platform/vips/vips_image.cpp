#include "platform/vips/vips_image.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "base/errors.hpp"

namespace sorvane::platform::vips {

void start_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("sorvane") != 0) throw std::runtime_error("libvips cannot start: " + std::string(vips_error_buffer()));
  });
}

namespace {

// The loaders we run, as libvips' sniffing names them. PPM has no loader for memory buffers and
// is read through a source over the same bytes.
constexpr std::array<std::string_view, 7> BUFFER_LOADERS{
    "VipsForeignLoadPngBuffer",  "VipsForeignLoadJpegBuffer", "VipsForeignLoadNsgifBuffer", "VipsForeignLoadWebpBuffer",
    "VipsForeignLoadTiffBuffer", "VipsForeignLoadHeifBuffer", "VipsForeignLoadJp2kBuffer"};
constexpr std::array<std::string_view, 1> SOURCE_LOADERS{"VipsForeignLoadPpmSource"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, const char* name) {
  return name && std::find(list.begin(), list.end(), std::string_view(name)) != list.end();
}

// The loaders that read several pages or frames take the range to read.
bool paged_loader(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.find("gif") != std::string::npos || name.find("webp") != std::string::npos ||
         name.find("tiff") != std::string::npos || name.find("heif") != std::string::npos;
}

// Records the refusal of a loader outside the list as libvips words a blocked operation.
void refuse(const char* loader) {
  vips_error_clear();
  if (!loader) {
    vips_error("VipsForeignLoad", "%s", "buffer is not in a known format");
    return;
  }
  const GType type = g_type_from_name(loader);
  const char* nickname = type ? vips_nickname_find(type) : nullptr;
  vips_error(nickname ? nickname : loader, "%s", "operation is blocked");
}

// Runs the loader `loader` on `input` (a VipsBlob for "buffer", a VipsSource for "source") without
// the operation cache, and marks its image for one worker per pipeline.
Image run_loader(const char* loader, const char* input_name, gpointer input, LoadRange range, const std::string& what) {
  VipsOperation* operation = detail::new_operation(loader, what);
  const int set = paged_loader(loader)
                      ? vips_object_set(VIPS_OBJECT(operation), input_name, input, "fail_on", VIPS_FAIL_ON_ERROR,
                                        "access", VIPS_ACCESS_SEQUENTIAL, "page", range.page, "n", range.n, nullptr)
                      : vips_object_set(VIPS_OBJECT(operation), input_name, input, "fail_on", VIPS_FAIL_ON_ERROR,
                                        "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  Image image = detail::take_image(operation, set, what);
  vips_image_set_int(image.get(), VIPS_META_CONCURRENCY, 1);
  return image;
}

}  // namespace

Image load_picture(std::string_view bytes, const std::string& what, LoadRange range) {
  start_vips();
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (listed(BUFFER_LOADERS, loader)) {
    vips_error_clear();
    // The blob only points at the bytes; the loader takes its own reference to it.
    const std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> blob(
        vips_blob_new(nullptr, bytes.data(), bytes.size()), [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
    return run_loader(loader, "buffer", blob.get(), range, what);
  }
  const char* refused = loader;
  Ref<VipsSource> source(vips_source_new_from_memory(bytes.data(), bytes.size()));
  if (!source.get()) image_failure(what);
  loader = vips_foreign_find_load_source(source.get());
  if (listed(SOURCE_LOADERS, loader)) {
    vips_error_clear();
    return run_loader(loader, "source", source.get(), range, what);
  }
  refuse(refused);
  return Image();
}

namespace detail {

VipsOperation* new_operation(const char* operation, const std::string& what) {
  VipsOperation* made = vips_operation_new(operation);
  if (!made) image_failure(what);
  return made;
}

namespace {

// Builds the operation, takes a reference to its output `name` into `output` and releases the
// operation; true when the build succeeded and the output was taken.
template <class Output>
bool build_and_take(VipsOperation* operation, int set, const char* name, Output** output) {
  if (set == 0 && vips_object_build(VIPS_OBJECT(operation)) == 0) g_object_get(operation, name, output, nullptr);
  vips_object_unref_outputs(VIPS_OBJECT(operation));
  g_object_unref(operation);
  return *output != nullptr;
}

}  // namespace

Image take_image(VipsOperation* operation, int set, const std::string& what) {
  VipsImage* out = nullptr;
  if (!build_and_take(operation, set, "out", &out)) image_failure(what);
  return Image(out);
}

std::string take_bytes(VipsOperation* operation, int set, const std::string& what) {
  VipsBlob* blob = nullptr;
  if (!build_and_take(operation, set, "buffer", &blob)) image_failure(what);
  const std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> held(blob, [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
  size_t length = 0;
  const void* data = vips_blob_get(blob, &length);
  return std::string(static_cast<const char*>(data), length);
}

}  // namespace detail

std::string vips_message() {
  std::string message = vips_error_buffer();
  vips_error_clear();
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  for (char& c : message)
    if (c == '\n') c = ';';
  return message;
}

namespace {

// libvips words a lack of memory, and a worker thread it could not start for want of it (an
// address-space limit leaves no room for the thread's stack), as any other failure of a call;
// neither is a fault of the picture.
bool says_memory_ran_out(const std::string& message) {
  return message.find("out of memory") != std::string::npos ||
         message.find("Error creating thread") != std::string::npos;
}

}  // namespace

void image_failure(const std::string& what) {
  const std::string detail = vips_message();
  if (says_memory_ran_out(detail)) throw std::bad_alloc();
  throw ValueError(detail.empty() ? what : what + ": " + detail);
}

std::string take_buffer(void* buffer, size_t length) {
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

}  // namespace sorvane::platform::vips
