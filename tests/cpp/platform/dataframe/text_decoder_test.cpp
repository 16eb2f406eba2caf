/*
 * Decodes byte strings into UTF-8 text, whole with decode_all or in pieces with decode, which
 * appends to the caller's string. The flag passed with each piece marks the end of input, and
 * until then an unfinished sequence is held back rather than refused.
 */
#include "platform/dataframe/text_decoder.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/codec_errors.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::dataframe {
namespace {

// The UTF-8 path reports errors as base::check_utf8 does, with positions within the bytes it
// was given (the piece and any sequence carried over in front of it).
TEST(TextDecoder, Utf8ErrorsAsTheHostReportsThem) {
  try {
    TextDecoder("utf-8").decode_all("ab\xe2(x");
    ADD_FAILURE() << "accepted";
  } catch (const DecodeError& error) {
    EXPECT_EQ(error.bytes(), "ab\xe2(x");
    // The bad range is just e2 at index 2. The end is exclusive, so the "(" that broke the
    // sequence lies outside it.
    EXPECT_EQ(error.start(), 2u);
    EXPECT_EQ(error.end(), 3u);
    EXPECT_EQ(error.reason(), "invalid continuation byte");
  }
  try {
    TextDecoder decoder("utf-8");
    std::string out;
    decoder.decode("ab\xf0\x9f", false, out);
    EXPECT_EQ(out, "ab");
    decoder.decode("\x98", true, out);
    ADD_FAILURE() << "accepted";
  } catch (const DecodeError& error) {
    // The held f0 9f is joined with the new 98, so positions count from the carried bytes. "ab"
    // was already written out and is no longer part of the error.
    EXPECT_EQ(error.bytes(), "\xf0\x9f\x98");
    EXPECT_EQ(error.start(), 0u);
    EXPECT_EQ(error.end(), 3u);
    EXPECT_EQ(error.reason(), "unexpected end of data");
  }
}

TEST(TextDecoder, KeepsSequencesCutBetweenPieces) {
  for (const char* encoding : {"utf-8", "UTF-16LE"}) {
    TextDecoder decoder(encoding);
    // The literal is split before "b" because b is a hex digit and would extend the \xac escape.
    // The UTF-16 text needs its explicit length since it holds zero bytes.
    const std::string whole = std::string(encoding) == "utf-8" ? std::string("a\xe2\x82\xac" "b")
                                                              : std::string("a\0\xac\x20" "b\0", 6);
    std::string out;
    for (size_t i = 0; i < whole.size(); ++i) decoder.decode(whole.substr(i, 1), false, out);
    decoder.decode("", true, out);
    EXPECT_EQ(out, "a\xe2\x82\xac" "b") << encoding;
  }
  TextDecoder decoder("utf-8");
  std::string out;
  decoder.decode("a\xe2\x82", false, out);
  EXPECT_THROW(decoder.decode("", true, out), DecodeError);
}

TEST(TextDecoder, ConvertsThroughIcu) {
  TextDecoder latin("ISO-8859-1");
  EXPECT_FALSE(latin.is_utf8());
  EXPECT_EQ(latin.decode_all("caf\xe9"), "caf\xc3\xa9");
  // Beyond the basic plane through surrogate pairs.
  TextDecoder utf16("UTF-16BE");
  // d83d and de00 combine to 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which takes four bytes in
  // UTF-8.
  EXPECT_EQ(utf16.decode_all(std::string("\xd8\x3d\xde\x00", 4)), "\xf0\x9f\x98\x80");
  TextDecoder truncated("UTF-16BE");
  EXPECT_THROW(truncated.decode_all(std::string("\x00", 1)), DecodeError);
  EXPECT_TRUE(TextDecoder("utf-8-sig").is_utf8());
  EXPECT_THROW(TextDecoder("nope"), LookupError);
}

}  // namespace
}  // namespace sorvane::platform::dataframe
