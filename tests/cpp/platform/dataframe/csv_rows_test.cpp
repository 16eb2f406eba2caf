/*
 * Checks read_csv_rows, which splits text into rows without shaping them into a table: short rows
 * are not padded, blank lines become rows of no fields, a byte order mark stays in the first cell,
 * and an unclosed quote runs to the end of the text.
 */
#include "platform/dataframe/csv_rows.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"

namespace sorvane::platform::dataframe {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(CsvRows, ReadsAsTheStandardReaderWithItsDefaultDialect) {
  const std::pair<std::string, Rows> cases[] = {
      {"", {}},
      {"a,b\nc", {{"a", "b"}, {"c"}}},
      {"\n\nx\n", {{}, {}, {"x"}}},
      {"a, b\n", {{"a", " b"}}},
      {"\"q,1\",\"say \"\"hi\"\"\"\n", {{"q,1", "say \"hi\""}}},
      {"\"multi\nline\",z", {{"multi\nline", "z"}}},
      {"x\"y,\"a\"b\n", {{"x\"y", "ab"}}},
      {"\"open\nend", {{"open\nend"}}},
      {"a,\n", {{"a", ""}}},
      {"\"\",\"\"", {{"", ""}}},
      {"\xEF\xBB\xBFh,i", {{"\xEF\xBB\xBFh", "i"}}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_csv_rows(text), expected) << text;
}

TEST(CsvRows, UniversalNewlinesAndTheFieldLimit) {
  // Only a carriage return followed by a line feed counts as one break, so the final pair in
  // reverse order becomes two.
  EXPECT_EQ(universal_newlines("a\r\nb\rc\n\r"), "a\nb\nc\n\n");
  EXPECT_EQ(read_csv_rows(std::string(CSV_FIELD_SIZE_LIMIT, 'x')).at(0).at(0).size(), CSV_FIELD_SIZE_LIMIT);
  EXPECT_THROW(read_csv_rows(std::string(CSV_FIELD_SIZE_LIMIT + 1, 'x')), ValueError);
  // The limit counts characters, not bytes.
  std::string accented;
  for (size_t i = 0; i < CSV_FIELD_SIZE_LIMIT; ++i) accented += "\xC3\xA9";
  EXPECT_NO_THROW(read_csv_rows(accented));
}

}  // namespace
}  // namespace sorvane::platform::dataframe
