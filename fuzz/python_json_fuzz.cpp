// The exact JSON reader of service answers and files on arbitrary bytes: it either refuses with
// ValueError or gives a value whose written form reads back to the same written form; the
// one-pass reformatter, when it takes the text, writes exactly what the reader's value gives;
// the file reader takes no text the exact reader refuses and reads the same value (integers of
// any size exact). The writer takes any bytes as text (lone surrogates in their three-byte form
// and bytes that are not UTF-8 included) and writes ASCII only.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/errors.hpp"
#include "base/json_file.hpp"
#include "base/python_json.hpp"

using namespace sorvane;

namespace {

void check_ascii(const std::string& written) {
  for (unsigned char c : written)
    if (c >= 0x80) std::abort();
}

// The raw bytes as one string value, and nested in as many lists as the first byte says.
void write_any_text(const std::string& text) {
  Json value = text;
  const size_t depth = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % 8;
  for (size_t i = 0; i < depth; ++i) value = Json::array({std::move(value), text});
  check_ascii(base::python_json_dumps(value, 2));
  check_ascii(base::python_json_dumps_compact(Json::object({{text, value}}), true));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  write_any_text(text);
  const auto fast = base::python_json_reformat(text, 2);
  Json value;
  try {
    value = base::parse_json_exact(text);
  } catch (const ValueError&) {
    if (fast) std::abort();  // the one-pass form took text the reader refuses
    try {
      base::parse_json_text(text);
    } catch (const Error&) {
      return 0;
    }
    std::abort();  // the file reader took text the exact reader refuses
  }
  const std::string written = base::python_json_dumps(value, 2);
  if (fast && *fast != written) std::abort();
  check_ascii(written);
  try {
    if (base::python_json_dumps(base::parse_json_text(text), 2) != written) std::abort();
  } catch (const Error&) {
    // The file reader is stricter (a byte order mark, nesting, bytes that are not UTF-8).
  }
  std::string again;
  try {
    again = base::python_json_dumps(base::parse_json_exact(written), 2);
  } catch (const ValueError&) {
    // Infinity and NaN are written as the host writes them but are not JSON.
    if (written.find("Infinity") == std::string::npos && written.find("NaN") == std::string::npos) std::abort();
    return 0;
  }
  if (again != written) std::abort();
  return 0;
}
