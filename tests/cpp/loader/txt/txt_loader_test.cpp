/*
 * Checks that TXTLoader cuts text into one element per line, and that count_lines predicts that
 * number without a load. Each sample is written to a file, loaded, and compared with both the
 * expected lines and the count. The last test covers the memory check for large results.
 */
#include "sorvane/loader/txt/txt_loader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "loader/loader_files.hpp"
#include "sorvane/loader/loader_utils.hpp"

namespace sorvane::loader::txt {
namespace {

class TXTLoaderFiles : public LoaderFiles {
 protected:
  // Every file counts as text: the line splitting is what is tested.
  TXTLoader loader_{std::vector<std::string>{""}};
};

TEST_F(TXTLoaderFiles, TheLineCountIsTheNumberOfElementsALoadGives) {
  // "\r\n" is one line end, while a lone "\r" or "\n" is one each: "\r\r\n\n" gives three lines
  // and "\n\r" two. Each comes out as "\n", and a line end at the close of the text starts no
  // further line.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a\n"}},
      {"\n\n", {"\n", "\n"}},
      {"a\r\nb", {"a\n", "b"}},
      {"\r\r\n\n", {"\n", "\n", "\n"}},
      {"\n\r", {"\n", "\n"}},
      {"x\ry\r", {"x\n", "y\n"}},
  };
  for (const auto& [content, lines] : cases) {
    EXPECT_EQ(TXTLoader::count_lines(content), lines.size()) << content;
    const Json elements = loader_.load(write("lines.txt", content), nullptr, Json::object());
    std::vector<std::string> texts;
    for (const auto& element : elements) texts.push_back(element["text"].get<std::string>());
    EXPECT_EQ(texts, lines);
  }
}

TEST_F(TXTLoaderFiles, AFileOfOverAMillionShortLinesLoads) {
  std::string content;
  for (size_t i = 0; i < 1'000'000; ++i) content += "\r\n";
  EXPECT_EQ(TXTLoader::count_lines(content + "last"), 1'000'001u);
  const std::string path = write("many.txt", content + "last");
  size_t made = 0;
  // Counts the elements without keeping them, so the test itself does not hold a million.
  loader_.load_each(path, Json::object(), [&](Json&&) { ++made; });
  EXPECT_EQ(made, 1'000'001u);
}

TEST(FileResultMemory, AFileNeedingMoreThanIsLeftIsRefusedAsALackOfMemory) {
  EXPECT_NO_THROW(check_file_result_memory(1'000'001, 2'000'000));
  EXPECT_THROW(check_file_result_memory(size_t{1} << 50, 0), std::bad_alloc);
  // The largest sizes must be refused too, even where arithmetic on them would overflow size_t.
  EXPECT_THROW(check_file_result_memory(SIZE_MAX, SIZE_MAX), std::bad_alloc);
}

}  // namespace
}  // namespace sorvane::loader::txt
