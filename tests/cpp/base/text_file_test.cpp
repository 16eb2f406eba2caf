/*
 * Reads files back byte for byte and checks that failures carry the path and the system's error
 * number.
 */
#include "base/text_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/errors.hpp"

namespace sorvane::base {
namespace {

TEST(ReadFileBytes, ReadsEveryByteAndReportsFileErrors) {
  const auto dir = std::filesystem::temp_directory_path() / "sorvane_text_file_test";
  std::filesystem::create_directories(dir);
  // The length of 6 keeps the zero byte and the "c" after it.
  const std::string content = std::string("a\r\nb\0c", 6) + std::string(200000, 'x');
  // The temporary stream closes at the end of this statement, so the data is written out before it
  // is read.
  std::ofstream(dir / "data.bin", std::ios::binary) << content;
  EXPECT_EQ(read_file_bytes((dir / "data.bin").string()), content);

  const auto errno_of = [](const std::string& path) {
    try {
      read_file_bytes(path);
    } catch (const OSError& error) {
      EXPECT_EQ(error.path(), path);
      return error.error_number();
    }
    // Zero means no error was thrown and matches neither expected code.
    return 0;
  };
  EXPECT_EQ(errno_of((dir / "missing.txt").string()), ENOENT);
  EXPECT_EQ(errno_of(dir.string()), EISDIR);
  EXPECT_THROW(read_file_bytes(std::string("data\0.bin", 9)), ValueError);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sorvane::base
