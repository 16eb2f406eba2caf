/*
 * Runs the UTF-8 helpers over literal byte strings and checks positions, values and counts.
 * Refused input goes through a table and a try block, since position and reason travel in the
 * exception, while a scan returns a result that tells a tail merely cut short from one that is
 * refused. Code points are encoded and decoded back, and the two byte counts are compared with a
 * plain loop over the same text. The tests share no state.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::base {
namespace {

// The range is half-open and counts bytes: for "ok\xff" it runs from 2 to 3, the one byte after
// the two letters.
struct Utf8Case {
  std::string bytes;
  size_t start;
  size_t end;
  std::string reason;
};

// Where the host's strict UTF-8 codec reports each kind of broken sequence.
TEST(CheckUtf8, RefusesWhatStrictDecodingRefusesAtTheSamePosition) {
  // The range covers the part of the sequence that was still acceptable, not the byte that broke
  // it: "\xe2\x82(" gives 0 to 2 with the bracket at 2, while "\xed\xa0\x80" gives 0 to 1 because
  // \xa0 may not follow \xed.
  const Utf8Case cases[] = {
      {"ok\xff", 2, 3, "invalid start byte"},
      {"\x80", 0, 1, "invalid start byte"},
      {"\xc0\xaf", 0, 1, "invalid start byte"},                // overlong lead
      {"a\xc0\xaf", 1, 2, "invalid start byte"},
      {"\xf5\x80\x80\x80", 0, 1, "invalid start byte"},        // beyond U+10FFFF
      {"a\xc3", 1, 2, "unexpected end of data"},
      {"\xc3", 0, 1, "unexpected end of data"},
      {"\xe2\x82", 0, 2, "unexpected end of data"},
      {"\xf0\x90\x80", 0, 3, "unexpected end of data"},
      {"x\xf0\x9f\x98", 1, 4, "unexpected end of data"},
      {"ab\xf0\x9f\x98\x80" "cd\xe9", 8, 9, "unexpected end of data"},
      {"abcdefgh\xe2\x82", 8, 10, "unexpected end of data"},   // after a whole block of ASCII
      {"\xc3(", 0, 1, "invalid continuation byte"},
      {"\xe2\x82(", 0, 2, "invalid continuation byte"},
      {"\xe2(\xa1", 0, 1, "invalid continuation byte"},
      {"\xed\xa0\x80", 0, 1, "invalid continuation byte"},     // surrogate
      {"\xe0\x80\x80", 0, 1, "invalid continuation byte"},     // overlong
      {"\xf0\x90\x80(", 0, 3, "invalid continuation byte"},
      {"\xf0\x9f\x98x", 0, 3, "invalid continuation byte"},
      {"\xf4\x90\x80\x80", 0, 1, "invalid continuation byte"}, // beyond U+10FFFF
      {"12345678\xf0\x80", 8, 9, "invalid continuation byte"},
  };
  for (const auto& c : cases) {
    try {
      check_utf8(c.bytes);
      // Reached only when nothing was thrown; without it an accepted input would pass unnoticed.
      ADD_FAILURE() << "accepted " << c.bytes;
    } catch (const DecodeError& error) {
      EXPECT_EQ(error.encoding(), "utf-8");
      EXPECT_EQ(error.start(), c.start) << c.bytes;
      EXPECT_EQ(error.end(), c.end) << c.bytes;
      EXPECT_EQ(error.reason(), c.reason) << c.bytes;
      EXPECT_EQ(error.bytes(), c.bytes);
    }
  }
}

TEST(CheckUtf8, AcceptsValidText) {
  // The string with a NUL is built with its length, 3 + 1 + 6 = 10, because a plain literal would
  // end at the NUL. "\xf4\x8f\xbf\xbf" is U+10FFFF, the highest code point.
  for (const std::string& text : std::vector<std::string>{"", "plain", "Z\xc3\xbcrich", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbb\xbf" "bom",
                                 std::string("nul\0inside", 10), "\xf4\x8f\xbf\xbf",
                                 "plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 text of some length"})
    EXPECT_NO_THROW(check_utf8(text)) << text;
}

TEST(ScanUtf8, TellsACutSequenceAtTheEndFromARefusedOne) {
  const Utf8Scan cut = scan_utf8("ab\xe2\x82");
  EXPECT_TRUE(cut.ok());
  // The offset at which the cut sequence begins, here right after "ab", not the number of bytes
  // left over.
  EXPECT_EQ(cut.incomplete, 2u);
  const Utf8Scan whole = scan_utf8("ab\xe2\x82\xac");
  EXPECT_TRUE(whole.ok());
  EXPECT_EQ(whole.incomplete, std::string_view::npos);
  const Utf8Scan refused = scan_utf8("ab\xe2(");
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_start, 2u);
  EXPECT_EQ(refused.error_end, 3u);
}

TEST(AppendUtf8, EncodesEachLengthAndDecodesBack) {
  for (const char32_t code_point : {U'A', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) {
    std::string text;
    append_utf8(text, code_point);
    char32_t decoded = 0;
    // The return value is the number of bytes read, so it equals the text size for lengths 1, 2,
    // 3, 4 and 4.
    EXPECT_EQ(decode_utf8(text, 0, decoded), text.size());
    EXPECT_EQ(decoded, code_point);
    EXPECT_NO_THROW(check_utf8(text));
  }
  // Fixed bytes pin the encoding, since a round trip alone would also pass if both directions were
  // wrong in the same way.
  std::string text;
  append_utf8(text, U'\u20ac');
  EXPECT_EQ(text, "\xe2\x82\xac");
}

TEST(DecodeUtf8, InvalidSequencesDecodeToNothing) {
  // Left unset because failure shows in the return value 0 and the variable is not read.
  char32_t ignored;
  for (const std::string& text : {std::string("\x80"), std::string("\xc0\xaf"), std::string("\xe2\x82"),
                                  std::string("\xf4\x90\x80\x80"), std::string("\xff")})
    EXPECT_EQ(decode_utf8(text, 0, ignored), 0u) << text;
}

TEST(DecodeSurrogateescape, InvalidBytesStandForThemselves) {
  // An invalid byte b becomes 0xdc00 + b, so \xff gives 0xdcff, while the valid pair before it
  // decodes normally. A cut sequence gives one unit for each of its bytes.
  EXPECT_EQ(decode_surrogateescape("a\xc3\xa9\xff" "b"), (std::u32string{U'a', U'\u00e9', 0xdcff, U'b'}));
  EXPECT_EQ(decode_surrogateescape("\xe2\x82"), (std::u32string{0xdce2, 0xdc82}));
  EXPECT_EQ(decode_surrogateescape(""), std::u32string());
}

TEST(StripBom, DropsOnlyALeadingMark) {
  EXPECT_EQ(strip_bom("\xef\xbb\xbfx"), "x");
  EXPECT_EQ(strip_bom("\xef\xbb\xbf\xef\xbb\xbfx"), "\xef\xbb\xbfx");
  EXPECT_EQ(strip_bom("x\xef\xbb\xbf"), "x\xef\xbb\xbf");
  EXPECT_EQ(strip_bom("\xef\xbb"), "\xef\xbb");
}

// The count runs eight bytes at a time and then byte by byte: every length around those steps,
// with a multi-byte sequence at each offset and stray bytes, agrees with a count of one byte at a
// time.
TEST(CodePoints, CountsEveryLeadAndStrayByteAtEveryOffset) {
  const auto one_by_one = [](std::string_view text) {
    size_t count = 0;
    // Bytes of the form 10xxxxxx continue a sequence; the rest count, so a stray \xFF adds one and
    // a stray \x80 none.
    for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
    return count;
  };
  const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x90\x80", "\x80", "\xBF", "\xFF", "\x7F"};
  for (const std::string& piece : pieces) {
    for (size_t before = 0; before < 20; ++before) {
      for (size_t after = 0; after < 10; ++after) {
        // Texts reach 19 + 4 + 9 = 32 bytes, which moves the piece across several eight-byte
        // steps.
        const std::string text = std::string(before, 'x') + piece + std::string(after, '\xC0');
        EXPECT_EQ(code_points(text), one_by_one(text)) << before << " " << after;
        EXPECT_EQ(continuation_bytes(text), text.size() - one_by_one(text));
      }
    }
  }
  EXPECT_EQ(code_points(""), 0u);
  // Ten bytes less three continuation bytes: 1 + 1 + 4 + 1 = 7.
  EXPECT_EQ(code_points("\xE2\x80\xA8 line\xC2\x85"), 7u);
}

}  // namespace
}  // namespace sorvane::base
