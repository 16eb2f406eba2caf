#include "sorvane/utils/base64.hpp"

#include <gtest/gtest.h>

namespace sorvane::utils {
namespace {

TEST(Base64, StandardAlphabetPaddedOnOneLine) {
  // The test vectors of RFC 4648, then bytes that use '+' and '/' and a long input.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},  {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(base64_encode(input), expected) << input;
  const std::string long_text = base64_encode(std::string(3000, 'a'));
  EXPECT_EQ(long_text.size(), 4000u);
  EXPECT_EQ(long_text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace sorvane::utils
