/*
 * Checks base64 encoding against short known results for each padding length and one long input.
 */
#include "sorvane/model/media.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::model {
namespace {

TEST(Base64Content, StandardAlphabetWithPaddingAndNoLineBreaks) {
  EXPECT_EQ(base64_content(""), "");
  EXPECT_EQ(base64_content("f"), "Zg==");
  EXPECT_EQ(base64_content("fo"), "Zm8=");
  EXPECT_EQ(base64_content("foo"), "Zm9v");
  // These two bytes split into the six-bit values 62, 63 and 60, which covers both + and /.
  EXPECT_EQ(base64_content(std::string("\xFB\xFF", 2)), "+/8=");
  const std::string long_input(100'000, 'x');
  const std::string encoded = base64_content(long_input);
  EXPECT_EQ(encoded.size(), 4 * ((long_input.size() + 2) / 3));
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace sorvane::model
