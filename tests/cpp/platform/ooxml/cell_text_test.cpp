/*
 * Turns the stored text of spreadsheet cells into display text. Numbers pass through
 * parse_cell_number first, and the result is written as a number, a date or a duration. ISO dates
 * and escaped strings take direct routes of their own. The tests are tables of input and exact
 * output, with values chosen around rounding, range limits and the differences between the 1900
 * and 1904 date systems.
 */
#include "platform/ooxml/cell_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::platform::ooxml {
namespace {

// Records a failure when the text does not parse and goes on with a default value, so one bad case
// does not end the loop that called it.
CellNumber number(const std::string& text) {
  const auto parsed = parse_cell_number(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(CellNumber{});
}

TEST(CellNumber, IntegerTextStaysAnIntegerAndRealsTakeTheirShortestForm) {
  // Text of digits and a sign stays an integer of any length, so the 30-digit case returns
  // unchanged. A point or an exponent makes it a double: 1e400 overflows to inf, and -1e-400
  // underflows to zero but keeps its sign.
  const std::pair<std::string, std::string> cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"007", "7"},
      {"+5", "5"},
      {" 12 ", "12"},
      {"-12", "-12"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"3.0", "3.0"},
      {"3.", "3.0"},
      {".5", "0.5"},
      {"0.1", "0.1"},
      {"1E5", "100000.0"},
      {"1e16", "1e+16"},
      {"1.5e-7", "1.5e-07"},
      {"-0.0", "-0.0"},
      {"1e400", "inf"},
      {"-1e400", "-inf"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"45322.000005787", "45322.000005787"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(number_text(number(text)), expected) << text;
  for (const char* text : {"", " ", "abc", "1,5", "1.2.3", "e5", "1e", "1e+", "--1", "0x10", "nan", "inf", "1 2"})
    EXPECT_FALSE(parse_cell_number(text).has_value()) << text;
  EXPECT_TRUE(number("42").fits);
  // Twenty nines exceed the largest unsigned 64-bit value, 18446744073709551615, so fits is false
  // although parsing succeeds.
  EXPECT_FALSE(number("99999999999999999999").fits);
}

// Expected texts are what a data-only read of the same stored serials gives in the host.
TEST(SerialDateText, FollowsThe1900SystemWithItsLeapYearQuirk) {
  // Serials from 1 up to but not including 60 count from 31 December 1899, the others from 30
  // December, so 59 and 60 both give 28 February. Times are rounded to milliseconds: 0.5000057 of
  // a day is 43200.49248 seconds, written as 12:00:00.492000.
  const std::pair<std::string, std::string> cases[] = {
      {"45322", "2024-01-31 00:00:00"},
      {"45322.0", "2024-01-31 00:00:00"},
      {"0.4375", "10:30:00"},  // a serial in [0, 1) is a time of day
      {"0", "00:00:00"},
      {"0.000000001", "00:00:00"},
      {"1.5", "1900-01-01 12:00:00"},
      {"-1", "1899-12-29 00:00:00"},
      {"-0.5", "1899-12-29 12:00:00"},
      {"59", "1900-02-28 00:00:00"},
      {"60", "1900-02-28 00:00:00"},  // the fictitious 29 February 1900
      {"61", "1900-03-01 00:00:00"},
      {"45322.000005787", "2024-01-31 00:00:00.500000"},
      {"45322.5000057", "2024-01-31 12:00:00.492000"},
      {"0.99999999999", "1900-01-01 00:00:00"},  // rounds up to a whole day
      {"1.0000000001", "1900-01-01 00:00:00"},
      {"2958465.99999999", "9999-12-31 23:59:59.999000"},
      {"1e10", "#VALUE!"},
      {"1e20", "#VALUE!"},
      {"99999999999999999999", "#VALUE!"},
      {"-700000", "#VALUE!"},
      {"1e400", "#VALUE!"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(serial_date_text(number(text), false), expected) << text;
}

TEST(SerialDateText, FollowsThe1904System) {
  // Day 0 is 1 January 1904, and no serial is shifted: 1904 is a leap year, so 31 + 29 = 60 days
  // lead to 1 March. Serial 43860 is 45322 in the 1900 system, 1462 days apart.
  const std::pair<std::string, std::string> cases[] = {
      {"0", "00:00:00"},
      {"0.5", "12:00:00"},
      {"1", "1904-01-02 00:00:00"},
      {"60", "1904-03-01 00:00:00"},
      {"43860", "2024-01-31 00:00:00"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(serial_date_text(number(text), true), expected) << text;
}

TEST(SerialDurationText, WritesDurationsLikeTheHostTimedelta) {
  // The day count is rounded down and the rest is a positive time, so -0.5 becomes -1 day plus 12
  // hours. The largest day count a Python timedelta holds is 999999999, and 1e10 lies beyond it.
  const std::pair<std::string, std::string> cases[] = {
      {"0", "0:00:00"},
      {"0.4375", "10:30:00"},
      {"0.1", "2:24:00"},
      {"1", "1 day, 0:00:00"},
      {"1.5", "1 day, 12:00:00"},
      {"45322", "45322 days, 0:00:00"},
      {"-1", "-1 day, 0:00:00"},
      {"-0.5", "-1 day, 12:00:00"},
      {"1.25", "1 day, 6:00:00"},
      {"45322.000005787", "45322 days, 0:00:00.500000"},
      {"45322.5000057", "45322 days, 12:00:00.492000"},
      {"1e10", "#VALUE!"},
      {"-1e10", "#VALUE!"},
      {"999999999", "999999999 days, 0:00:00"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(serial_duration_text(number(text)), expected) << text;
}

TEST(IsoDateText, ReadsDateCells) {
  // Fractions are kept to milliseconds, missing seconds become 00, and a date without a time stays
  // without one. Impossible dates such as 29 February 2023 give no text.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"2024-01-31T10:00:00", "2024-01-31 10:00:00"},
      {"2024-01-31T10:00:00Z", "2024-01-31 10:00:00"},
      {"2024-01-31T10:00:00.123", "2024-01-31 10:00:00.123000"},
      {"2024-01-31T10:00:00.123456", "2024-01-31 10:00:00.123000"},
      {"2024-01-31", "2024-01-31"},
      {"10:00:00", "10:00:00"},
      {"T10:00", "10:00:00"},
      {"2024-02-29", "2024-02-29"},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-01-31T25:00:00", std::nullopt},
      {"garbage", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(iso_date_text(text), expected) << text;
}

TEST(DecodeEscapes, DecodesCharactersWorkbooksCannotStoreInXml) {
  // An escape needs four hex digits between _x and a closing underscore. In _x005F_x000D_ the
  // first escape yields an underscore that is not read again, so the remaining x000D_ has no
  // opening underscore and stays as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a_x000D_b", "a\rb"},
      {"_x0009_tab", "\ttab"},
      {"_x005F_x000D_", "_x000D_"},  // an escaped underscore keeps the rest literal
      {"_x00e9_", "\xC3\xA9"},
      {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {"_xD83D_", "\xEF\xBF\xBD"},             // a lone surrogate
      {"_x00G1_", "_x00G1_"},
      {"_x0041", "_x0041"},
      {"x_x0041_y", "xAy"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decode_escapes(text), expected) << text;
}

}  // namespace
}  // namespace sorvane::platform::ooxml
