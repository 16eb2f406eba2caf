#include "sorvane/utils/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::utils {
namespace {

TEST(Base64Encode, StandardAlphabetWithPaddingAndNoLineBreaks) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode(std::string("\xFB\xFF", 2)), "+/8=");
  const std::string long_input(100'000, 'x');
  const std::string encoded = base64_encode(long_input);
  EXPECT_EQ(encoded.size(), 4 * ((long_input.size() + 2) / 3));
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace sorvane::utils
