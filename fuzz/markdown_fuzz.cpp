// HTML to markdown on arbitrary bytes: never a crash, and the markdown stays within a fixed
// multiple of the input (markup only adds bounded prefixes and markers).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/markdown/html_to_markdown.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string html(reinterpret_cast<const char*>(data), size);
  const std::string markdown = sorvane::platform::markdown::convert_to_markdown(html);
  if (markdown.size() > 256 * size + 64) std::abort();
  return 0;
}
