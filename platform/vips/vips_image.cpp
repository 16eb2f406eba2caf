#include "platform/vips/vips_image.hpp"

#include <mutex>
#include <stdexcept>

#include "base/errors.hpp"

namespace sorvane::platform::vips {

void start_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("sorvane") != 0) throw std::runtime_error("libvips cannot start: " + std::string(vips_error_buffer()));
    vips_cache_set_max(0);
    // One worker per pipeline: the thread pool of this libvips release can abort the process
    // (an assertion in its worker allocation) when a damaged image stops a pipeline that runs
    // several workers. Callers that have many pictures run them on threads of their own.
    vips_concurrency_set(1);
    vips_block_untrusted_set(TRUE);
    // Of the loaders that refuses, the ones made for a single simple format stay in use: PPM/PNM
    // and JPEG 2000 (over OpenJPEG). The general converter stays blocked.
    vips_operation_block_set("VipsForeignLoadPpm", FALSE);
    vips_operation_block_set("VipsForeignLoadJp2k", FALSE);
    // Damaged images fail the call with an error; the library's warnings would only repeat it.
    g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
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

}  // namespace sorvane::platform::vips
