// A font's ToUnicode program, as arbitrary bytes: it is read into a map (which never fails),
// and every text the map holds for the codes the input names is valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "platform/pdf_layout/to_unicode_map.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const sorvane::platform::pdf_layout::ToUnicodeMap map(bytes);
  // Codes spelled by the input's own bytes, two at a time and four at a time.
  for (size_t i = 0; i + 4 <= size; i += 2) {
    const uint32_t two = (uint32_t{data[i]} << 8) | data[i + 1];
    const uint32_t four = (two << 16) | (uint32_t{data[i + 2]} << 8) | data[i + 3];
    for (uint32_t code : {uint32_t{data[i]}, two, four})
      if (const std::string* text = map.text(code); text && !sorvane::base::is_utf8(*text)) std::abort();
  }
  return 0;
}
