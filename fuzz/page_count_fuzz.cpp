// The PDF page counter on arbitrary bytes read through a stream: it returns a count or raises
// ValueError, never crashes, and keeps within its memory budget.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pdf_layout/page_counter.hpp"
#include "base/errors.hpp"
#include "sorvane/validator/model/memory_input_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sorvane::validator::model::MemoryInputStream stream(std::string(reinterpret_cast<const char*>(data), size));
  sorvane::platform::pdf_layout::PageCountLimits limits;
  limits.max_memory = size_t{256} << 20;
  try {
    sorvane::platform::pdf_layout::count_pdf_pages(stream, limits);
  } catch (const sorvane::ValueError&) {
  }
  return 0;
}
