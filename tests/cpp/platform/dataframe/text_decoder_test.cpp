#include "platform/dataframe/text_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sorvane/errors.hpp"

namespace sorvane::platform::dataframe {
namespace {

struct Utf8Case {
  std::string bytes;
  size_t start;
  size_t end;
  const char* reason;
};

// Where the host's strict UTF-8 codec reports each kind of broken sequence.
TEST(TextDecoder, Utf8ErrorsAsTheHostReportsThem) {
  const std::vector<Utf8Case> cases = {
      {"ab\xff", 2, 3, "invalid start byte"},
      {"a\xc0\xaf", 1, 2, "invalid start byte"},             // overlong lead
      {"\xed\xa0\x80", 0, 1, "invalid continuation byte"},   // surrogate
      {"\xe0\x80\x80", 0, 1, "invalid continuation byte"},   // overlong
      {"\xf4\x90\x80\x80", 0, 1, "invalid continuation byte"},  // above U+10FFFF
      {"\xf0\x9f\x98x", 0, 3, "invalid continuation byte"},
      {"x\xf0\x9f\x98", 1, 4, "unexpected end of data"},
      {"\xc3", 0, 1, "unexpected end of data"},
  };
  for (const auto& c : cases) {
    try {
      check_utf8(c.bytes);
      ADD_FAILURE() << "accepted " << c.bytes;
    } catch (const DecodeError& error) {
      EXPECT_EQ(error.start(), c.start) << c.bytes;
      EXPECT_EQ(error.end(), c.end) << c.bytes;
      EXPECT_EQ(error.reason(), c.reason) << c.bytes;
    }
  }
  EXPECT_NO_THROW(check_utf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 text of some length"));
}

TEST(TextDecoder, KeepsSequencesCutBetweenPieces) {
  for (const char* encoding : {"utf-8", "UTF-16LE"}) {
    TextDecoder decoder(encoding);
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
  EXPECT_EQ(utf16.decode_all(std::string("\xd8\x3d\xde\x00", 4)), "\xf0\x9f\x98\x80");
  TextDecoder truncated("UTF-16BE");
  EXPECT_THROW(truncated.decode_all(std::string("\x00", 1)), DecodeError);
  EXPECT_TRUE(TextDecoder("utf-8-sig").is_utf8());
  EXPECT_THROW(TextDecoder("nope"), ValueError);
  EXPECT_EQ(strip_bom("\xef\xbb\xbfx"), "x");
  EXPECT_EQ(strip_bom("x\xef\xbb\xbf"), "x\xef\xbb\xbf");
}

}  // namespace
}  // namespace sorvane::platform::dataframe
