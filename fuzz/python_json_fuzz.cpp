// The exact JSON reader of service answers on arbitrary bytes: it either refuses with
// ValueError or gives a value whose written form reads back to the same written form; the
// one-pass reformatter, when it takes the text, writes exactly what the reader's value gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sorvane/errors.hpp"
#include "sorvane/utils/python_json.hpp"

using namespace sorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto fast = utils::python_json_reformat(text, 2);
  Json value;
  try {
    value = utils::parse_json_exact(text);
  } catch (const ValueError&) {
    if (fast) std::abort();  // the one-pass form took text the reader refuses
    return 0;
  }
  const std::string written = utils::python_json_dumps(value, 2);
  if (fast && *fast != written) std::abort();
  for (unsigned char c : written)
    if (c >= 0x80) std::abort();  // ASCII only
  std::string again;
  try {
    again = utils::python_json_dumps(utils::parse_json_exact(written), 2);
  } catch (const ValueError&) {
    // Infinity and NaN are written as the host writes them but are not JSON.
    if (written.find("Infinity") == std::string::npos && written.find("NaN") == std::string::npos) std::abort();
    return 0;
  }
  if (again != written) std::abort();
  return 0;
}
