/*
 * Checks the helpers that loaders share: the extension check, the base metadata, the trimming of
 * tables and the lookup of options. Each test calls its helper directly with small inputs. The
 * extension tests mostly go through `refused_extension`, which turns a thrown error into a plain
 * value.
 */
#include "sorvane/loader/loader_utils.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sorvane/loader/exception/unsupported_file_extension_error.hpp"

namespace sorvane::loader {
namespace {

// Answers the extension the error reports, or "<accepted>" if nothing is thrown. The marker keeps
// acceptance apart from an empty extension, as in "report.".
std::string refused_extension(const std::string& source, const std::vector<std::string>& expected) {
  try {
    validate_file_extension(source, expected, "Test Loader");
  } catch (const exception::UnsupportedFileExtensionError& error) {
    return error.arguments().at(0);
  }
  return "<accepted>";
}

// Letter case is ignored on both sides, but the error keeps the spelling of the source. Slashes
// and queries get no special treatment: "dir.old/report" yields "old/report", and a source without
// a dot is reported whole.
TEST(ValidateFileExtension, TakesTheTextAfterTheLastDot) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "<accepted>"}, {"report.PDF", "<accepted>"},   {"a.b.pdf", "<accepted>"},
      {"report", "report"},         {"report.", ""},                {"dir.old/report", "old/report"},
      {"x.pdf?x=1", "pdf?x=1"},     {"file.TXT", "TXT"},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(refused_extension(source, {"PDF"}), expected) << source;
  EXPECT_EQ(refused_extension("DATA.TSV", {"csv", "tsv"}), "<accepted>");
  EXPECT_EQ(refused_extension("a.csv", {}), "csv");
}

TEST(ValidateFileExtension, MessageQuotesExtensionAndLoader) {
  try {
    validate_file_extension("a.txt", {"csv"}, "Pandas Loader");
    FAIL();
  } catch (const exception::UnsupportedFileExtensionError& error) {
    EXPECT_STREQ(error.what(), "File extension 'txt' is not supported for 'Pandas Loader'");
  }
}

TEST(CreateBaseElementMetadata, StoresTheBaseNameOfAnExistingFileOnly) {
  const auto dir = std::filesystem::temp_directory_path() / "sorvane_meta_test";
  std::filesystem::create_directories(dir / "reports");
  std::ofstream(dir / "reports" / "q1.pdf") << "x";
  EXPECT_EQ(create_base_element_metadata((dir / "reports" / "q1.pdf").string(), "pdf").source(), "q1.pdf");
  // A folder exists but is no file, so its full path is kept, as is that of a web address.
  EXPECT_EQ(create_base_element_metadata((dir / "reports").string(), "pdf").source(), (dir / "reports").string());
  EXPECT_EQ(create_base_element_metadata("https://x.org/a.pdf", "pdf").source(), "https://x.org/a.pdf");
  const auto stamp = create_base_element_metadata("x", "txt").loaded_datetime();
  // The layout is "2024-01-01 00:00:00": 19 characters, with a dash at index 4 and the first colon
  // at 13.
  EXPECT_EQ(stamp.size(), 19u);
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[13], ':');
  std::filesystem::remove_all(dir);
}

// Blanks before a row's last filled cell stay, so columns keep their place. The first row shrinks
// to two cells, the second vanishes, the third keeps three, and the first is then padded back to
// three.
TEST(TrimTableEmptyCells, DropsTrailingBlanksAndEmptyRowsThenPads) {
  EXPECT_EQ(trim_table_empty_cells({{"a", "b", ""}, {"", " ", ""}, {"c", " ", "d", "  "}}),
            (Table{{"a", "b", ""}, {"c", " ", "d"}}));
  EXPECT_EQ(trim_table_empty_cells({{"", "x"}, {}, {"y"}}), (Table{{"", "x"}, {"y", ""}}));
  EXPECT_EQ(trim_table_empty_cells({}), Table{});
  EXPECT_EQ(trim_table_empty_cells({{" ", ""}, {""}}), Table{});
}

// Unlike the host's truth value, an explicit 0 or false counts as given.
TEST(OptionGiven, NullAndEmptyValuesAreNotGiven) {
  const Json options = {{"zero", 0}, {"no", false}, {"text", "t"}, {"list", {1}}, {"null", nullptr},
                        {"empty_text", ""}, {"empty_list", Json::array()}, {"empty_map", Json::object()}};
  for (const char* name : {"zero", "no", "text", "list"}) EXPECT_TRUE(option_given(options, name)) << name;
  for (const char* name : {"null", "empty_text", "empty_list", "empty_map", "absent"})
    EXPECT_FALSE(option_given(options, name)) << name;
  // Options that are no object hold nothing, even if a list contains the name.
  EXPECT_FALSE(option_given(Json::array({"zero"}), "zero"));
  EXPECT_EQ(text_option(options, "text"), "t");
  // A 0 counts as given, but it is not text, so there is no text value to return.
  EXPECT_EQ(text_option(options, "zero"), std::nullopt);
  EXPECT_EQ(text_option(options, "empty_text"), std::nullopt);
}

}  // namespace
}  // namespace sorvane::loader
