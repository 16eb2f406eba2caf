#include "sorvane/loader/txt/txt_loader.hpp"

#include <gtest/gtest.h>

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

TEST_F(TXTLoaderFiles, AFileOfMoreLinesThanTheLimitIsRefusedBeforeAnElementIsMade) {
  std::string content;
  for (size_t i = 0; i < MAX_FILE_ELEMENTS; ++i) content += "\r\n";
  EXPECT_EQ(TXTLoader::count_lines(content), MAX_FILE_ELEMENTS);
  const std::string path = write("many.txt", content + "last");
  size_t made = 0;
  try {
    loader_.load_each(path, Json::object(), [&](Json&&) { ++made; });
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_EQ(std::string(error.what()),
              path + ": the file holds 1000001 lines, more than the limit of 1000000 elements per file");
  }
  EXPECT_EQ(made, 0u);
}

}  // namespace
}  // namespace sorvane::loader::txt
