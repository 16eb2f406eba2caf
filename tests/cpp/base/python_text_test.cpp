/*
 * Pins down how text and real numbers are written as the host's literals, and what counts as white
 * space when text is tested or stripped. The tests are mostly tables of input and exact expected
 * output, with non-ASCII characters spelled as UTF-8 bytes. They share no state and can run in any
 * order.
 */
#include "base/python_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace sorvane::base {
namespace {

// Single quotes are the default. Double quotes are used only when the text holds a single quote
// and no double one; with both present, the single quote is escaped.
TEST(QuotedLiteral, ChoosesQuotesAndEscapesLikeTheHost) {
  const std::pair<std::string, std::string> cases[] = {
      {"pdf", "'pdf'"},
      {"", "''"},
      {"it's", "\"it's\""},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"a\\b", "'a\\\\b'"},
      {"t\tn\nr\r", "'t\\tn\\nr\\r'"},
      {std::string("\x01", 1), "'\\x01'"},
      {"\x7f", "'\\x7f'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},            // letters stay
      {"\xc2\xa0", "'\\xa0'"},                     // no-break space is not printable
      {"\xe2\x80\xa8", "'\\u2028'"},               // line separator
      {"\xf3\xa0\x80\x81", "'\\U000e0001'"},       // format character beyond the basic plane
      {"\xff", "'\\xff'"},                         // an invalid byte
      {"\xf0\x9f\xab\xa8", "'\\U0001fae8'"},       // added after the host's Unicode 14: unassigned there
      {"\xcd\xb8", "'\\u0378'"},                   // unassigned
      {"\xee\x80\x80", "'\\ue000'"},               // private use
      {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},   // an emoji of Unicode 14 stays
      {"\xf0\xb1\x8d\x90", "'\\U00031350'"},      // ideographs of Unicode 15 too
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(quoted_literal(input), expected) << input;
}

// The notation changes at both ends: 0.0001 and 1e15 are written out, while 1e-05 and 1e+16 take
// an exponent of at least two digits.
TEST(RealLiteral, ShortestRoundTripInTheHostsNotation) {
  const std::pair<double, std::string> cases[] = {
      {1.0, "1.0"},           {0.0, "0.0"},         {-0.0, "-0.0"},       {0.1, "0.1"},
      {100.0, "100.0"},       {1e-05, "1e-05"},     {0.0001, "0.0001"},   {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},    {1e15, "1000000000000000.0"},               {123.456, "123.456"},
      {-2.5e-7, "-2.5e-07"},  {1e100, "1e+100"},    {0.30000000000000004, "0.30000000000000004"},
  };
  // Comparing texts also tells -0.0 from 0.0, which are equal as doubles.
  for (const auto& [input, expected] : cases) EXPECT_EQ(real_literal(input), expected);
  EXPECT_EQ(real_literal(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(real_literal(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(real_literal(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(Blank, UnicodeWhiteSpaceCounts) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\n\xc2\xa0\xe3\x80\x80"));
  EXPECT_FALSE(is_blank(" x "));
  // A byte that is not valid UTF-8 counts as text, so it is neither blank nor stripped.
  EXPECT_FALSE(is_blank("\xff"));
}

TEST(Strip, RemovesUnicodeWhiteSpaceAtTheEndsOnly) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // text, rstrip, strip
      {"  a b  ", "  a b", "a b"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x", "x"},  // no-break spaces
      {"x\xE2\x80\xA8", "x", "x"},                // line separator
      {" \t\n", "", ""},
      {"", "", ""},
      {"\xFF ", "\xFF", "\xFF"},  // an invalid byte is text
      {"  a b \t\n\v\f\r", "  a b", "a b"},
      {"x\xc2\xa0\xe3\x80\x80\xe2\x80\xa8", "x", "x"},  // no-break, ideographic space, line separator
      {"caf\xc3\xa9\n", "caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [text, right, both] : cases) {
    EXPECT_EQ(rstrip_space(text), right) << text;
    EXPECT_EQ(strip_space(text), both) << text;
  }
}

}  // namespace
}  // namespace sorvane::base
