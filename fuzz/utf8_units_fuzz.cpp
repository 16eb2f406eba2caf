// The UTF-8 form of a str's code units, as the loaders and the chunker read a caller's text: the
// first byte picks the width (one, two or four bytes a unit), the rest are the units. The size
// counted and the bytes written, many units at a time, must be what writing one code point at a
// time gives, into a buffer exactly that large.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "base/utf8_units.hpp"

namespace {

template <class Unit>
void check(const std::vector<Unit>& units) {
  std::string expected;
  for (const Unit unit : units) {
    char bytes[4];
    expected.append(bytes, static_cast<size_t>(sorvane::base::write_utf8(bytes, unit) - bytes));
  }
  if (sorvane::base::units_utf8_size(units.data(), units.size()) != expected.size()) std::abort();
  std::vector<char> out(expected.size());
  const char* end = sorvane::base::write_units_utf8(units.data(), units.size(), out.data());
  if (static_cast<size_t>(end - out.data()) != expected.size()) std::abort();
  if (!expected.empty() && std::memcmp(out.data(), expected.data(), expected.size()) != 0) std::abort();
}

template <class Unit>
std::vector<Unit> units_of(const uint8_t* data, size_t size) {
  std::vector<Unit> units(size / sizeof(Unit));
  for (size_t i = 0; i < units.size(); ++i) {
    std::uint32_t value = 0;
    std::memcpy(&value, data + i * sizeof(Unit), sizeof(Unit));
    // A str holds no code point beyond U+10FFFF.
    units[i] = static_cast<Unit>(sizeof(Unit) == 4 ? value % 0x110000 : value);
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t width = data[0] % 3;
  ++data;
  --size;
  if (width == 0) check(units_of<std::uint8_t>(data, size));
  else if (width == 1) check(units_of<std::uint16_t>(data, size));
  else check(units_of<std::uint32_t>(data, size));
  return 0;
}
