/*
 * Pins down the encoder's padding and unbroken output, and the decoder's tolerance of foreign
 * characters, its stop at padding and its errors for incomplete groups.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"

#include <string>
#include <vector>

namespace sorvane::base {
namespace {

TEST(Base64Encode, StandardAlphabetWithPaddingAndNoLineBreaks) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  // The bits 11111011 11111111 split into 62, 63 and, after zero fill, 60, so the alphabet's last
  // two characters, + and /, are both reached.
  EXPECT_EQ(base64_encode(std::string("\xFB\xFF", 2)), "+/8=");
  const std::string long_input(100'000, 'x');
  const std::string encoded = base64_encode(long_input);
  // Each started group of three bytes gives four characters: 100,000 bytes make 33,334 groups, so
  // 133,336 characters.
  EXPECT_EQ(encoded.size(), 4 * ((long_input.size() + 2) / 3));
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

TEST(Base64Decode, RoundTripsAndSkipsCharactersOutsideTheAlphabet) {
  for (const std::string& text : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xFF\x10", 3)})
    EXPECT_EQ(base64_decode(base64_encode(text)), text);
  EXPECT_EQ(base64_decode("Zm9v\nYmFy\r\n"), "foobar");
  EXPECT_EQ(base64_decode(" Zm 9v YQ== "), "fooa");
  // Decoding ends at the padding that completes a group.
  EXPECT_EQ(base64_decode("Zg==Zm9v"), "f");
  EXPECT_EQ(base64_decode("Zm8=trailing"), "fo");
}

TEST(Base64Decode, RefusesIncompleteGroups) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Five characters leave one over, whose 6 bits cannot fill a byte, hence a message of its own;
  // two or three left over only lack padding.
  for (const Case& c : {Case{"Zm9vY", "Invalid base64-encoded string: number of data characters (5) cannot be 1 more "
                                       "than a multiple of 4"},
                        Case{"Zm9vYg", "Incorrect padding"}, Case{"Zm9vYmE", "Incorrect padding"},
                        Case{"Zg=", "Incorrect padding"}}) {
    try {
      base64_decode(c.text);
      ADD_FAILURE() << c.text;
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.text;
    }
  }
}

}  // namespace
}  // namespace sorvane::base
