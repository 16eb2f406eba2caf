/*
 * Checks strict UTF-8 validation and the reading of whole files as bytes. The validator must
 * report the position and reason a strict decoder gives, not merely refuse the text. The reader
 * must return bytes unchanged and turn system failures into errors that carry the path and errno.
 */
#include "sorvane/utils/text_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "sorvane/errors.hpp"

namespace sorvane::utils {
namespace {

// The range from start to end is half open and counts bytes, not characters.
struct Utf8Case {
  std::string bytes;
  size_t start;
  size_t end;
  std::string reason;
};

TEST(CheckUtf8, RefusesWhatStrictDecodingRefusesAtTheSamePosition) {
  // The range covers the sequence as far as it was still valid. For e2 82 followed by a
  // parenthesis it is 0 to 2, but for ed a0 80 it is 0 to 1, because a0 cannot follow ed. In the
  // longer text, 2 + 4 + 2 bytes come before the stray e9, so it starts at 8.
  const Utf8Case cases[] = {
      {"ok\xff", 2, 3, "invalid start byte"},
      {"\x80", 0, 1, "invalid start byte"},
      {"\xc0\xaf", 0, 1, "invalid start byte"},                // overlong lead
      {"\xf5\x80\x80\x80", 0, 1, "invalid start byte"},        // beyond U+10FFFF
      {"a\xc3", 1, 2, "unexpected end of data"},
      {"\xe2\x82", 0, 2, "unexpected end of data"},
      {"\xf0\x90\x80", 0, 3, "unexpected end of data"},
      {"ab\xf0\x9f\x98\x80" "cd\xe9", 8, 9, "unexpected end of data"},
      {"\xc3(", 0, 1, "invalid continuation byte"},
      {"\xe2\x82(", 0, 2, "invalid continuation byte"},
      {"\xe2(\xa1", 0, 1, "invalid continuation byte"},
      {"\xed\xa0\x80", 0, 1, "invalid continuation byte"},     // surrogate
      {"\xe0\x80\x80", 0, 1, "invalid continuation byte"},     // overlong
      {"\xf0\x90\x80(", 0, 3, "invalid continuation byte"},
      {"\xf4\x90\x80\x80", 0, 1, "invalid continuation byte"}, // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    try {
      check_utf8(c.bytes);
      // This does not leave the test, so the remaining cases still run.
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
  for (const std::string& text : std::vector<std::string>{"", "plain", "Z\xc3\xbcrich", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbb\xbf" "bom",
                                 std::string("nul\0inside", 10), "\xf4\x8f\xbf\xbf"})
    EXPECT_NO_THROW(check_utf8(text)) << text;
}

TEST(ReadFileBytes, ReadsEveryByteAndReportsFileErrors) {
  const auto dir = std::filesystem::temp_directory_path() / "sorvane_text_file_test";
  std::filesystem::create_directories(dir);
  // The explicit length 6 keeps the NUL and the c after it, which a plain C string would cut off.
  const std::string content = std::string("a\r\nb\0c", 6) + std::string(200000, 'x');
  std::ofstream(dir / "data.bin", std::ios::binary) << content;
  EXPECT_EQ(read_file_bytes((dir / "data.bin").string()), content);

  // Returns 0 when nothing is thrown, so an unexpected success fails the comparison with the
  // errno.
  const auto errno_of = [](const std::string& path) {
    try {
      read_file_bytes(path);
    } catch (const OSError& error) {
      EXPECT_EQ(error.path(), path);
      return error.error_number();
    }
    return 0;
  };
  EXPECT_EQ(errno_of((dir / "missing.txt").string()), ENOENT);
  EXPECT_EQ(errno_of(dir.string()), EISDIR);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sorvane::utils
