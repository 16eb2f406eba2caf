#include "base/utf8_units.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace sorvane::base {
namespace {

// The UTF-8 form one code point at a time, to check the runs against.
template <class Unit>
std::string expected_utf8(const std::vector<Unit>& units) {
  std::string out;
  for (const Unit unit : units) {
    char bytes[4];
    out.append(bytes, static_cast<size_t>(write_utf8(bytes, unit) - bytes));
  }
  return out;
}

// Every split of an ASCII run around one unit beyond ASCII, at every place in and across the
// sixteen-unit blocks, starting at every alignment; the output buffer is exactly as large as
// the text, so a block written past the end is seen under the address sanitizer.
template <class Unit>
void check_every_place(std::initializer_list<std::uint32_t> odd_units) {
  for (const std::uint32_t odd : odd_units) {
    for (size_t length = 0; length <= 48; ++length) {
      for (size_t place = 0; place <= length; ++place) {
        for (size_t skip = 0; skip < 4; ++skip) {
          std::vector<Unit> stored(skip + length);
          for (size_t i = 0; i < length; ++i)
            stored[skip + i] = static_cast<Unit>(i == place ? odd : (i % 3 == 0 ? 0x7f : 'a' + i % 26));
          if (place == length) stored.push_back(static_cast<Unit>(odd));
          const std::vector<Unit> units(stored.begin() + static_cast<long>(skip), stored.end());
          const std::string expected = expected_utf8(units);
          ASSERT_EQ(units_utf8_size(units.data(), units.size()), expected.size()) << odd << " at " << place;
          std::vector<char> out(expected.size());
          const char* end = write_units_utf8(units.data(), units.size(), out.data());
          ASSERT_EQ(static_cast<size_t>(end - out.data()), expected.size()) << odd << " at " << place;
          ASSERT_EQ(std::string(out.begin(), out.end()), expected) << odd << " at " << place << " of " << length;
        }
      }
    }
  }
}

TEST(UnitsUtf8, OneByteUnitsBeyondAsciiAnywhereInARun) { check_every_place<std::uint8_t>({0x80, 0xe9, 0xff}); }

TEST(UnitsUtf8, TwoByteUnitsIncludingLoneSurrogatesAnywhereInARun) {
  check_every_place<std::uint16_t>({0x80, 0x7ff, 0x800, 0xd800, 0xdfff, 0xffff});
}

TEST(UnitsUtf8, FourByteUnitsOfEveryLengthAnywhereInARun) {
  check_every_place<std::uint32_t>({0x80, 0x800, 0xdc80, 0xffff, 0x10000, 0x1f600, 0x10ffff});
}

TEST(UnitsUtf8, LongTextsOfManyWidthsComeOutAsOneAtATimeWritesThem) {
  std::vector<std::uint32_t> units;
  for (std::uint32_t i = 0; i < 5000; ++i) units.push_back(i % 97 == 0 ? 0x4e00 + i : (i % 211 == 0 ? 0x1f300 + i % 64 : 0x20 + i % 95));
  const std::string expected = expected_utf8(units);
  std::string out(units.size() * 4, '\0');
  out.resize(static_cast<size_t>(write_units_utf8(units.data(), units.size(), out.data()) - out.data()));
  EXPECT_EQ(out, expected);
  EXPECT_EQ(units_utf8_size(units.data(), units.size()), expected.size());
}

}  // namespace
}  // namespace sorvane::base
