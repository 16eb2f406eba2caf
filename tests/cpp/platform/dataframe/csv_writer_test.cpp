#include "platform/dataframe/csv_writer.hpp"

#include <gtest/gtest.h>

#include "platform/dataframe/csv_reader.hpp"

namespace sorvane::platform::dataframe {
namespace {

TEST(CsvWriter, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(to_csv({"a", "b,c", "q\""}, {{"1", "x y", ""}, {"line\nbreak", "say \"hi\"", "back\\slash"}}),
            "a,\"b,c\",\"q\"\"\"\n"
            "1,x y,\n"
            "\"line\nbreak\",\"say \"\"hi\"\"\",back\\\\slash\n");
  // A lone empty field is quoted so that it does not read back as a blank line; a line of
  // no fields is an empty line.
  EXPECT_EQ(to_csv({"a"}, {{""}, {"x"}}), "a\n\"\"\nx\n");
  EXPECT_EQ(to_csv({}, {}), "\n");
  EXPECT_EQ(to_csv({"a", "b"}, {{"", ""}}), "a,b\n,\n");
}

TEST(CsvWriter, CarriageReturnsAreQuotedSoRowsReadBack) {
  const std::string text = to_csv({"a", "b"}, {{"cr\rinside", "z"}, {"crlf\r\nx", ""}});
  EXPECT_EQ(text, "a,b\n\"cr\rinside\",z\n\"crlf\r\nx\",\n");
  CsvReadOptions options;
  options.header = 0;
  const CellTable table = parse_csv(text, options);
  ASSERT_EQ(table.rows(), 2u);
  EXPECT_EQ(table.cell(0, 0), "cr\rinside");
  EXPECT_EQ(table.cell(1, 0), "crlf\r\nx");
}

TEST(CsvWriter, OtherSeparator) {
  CsvWriteOptions options;
  options.separator = ';';
  EXPECT_EQ(to_csv({"a;b", "c,d"}, {}, options), "\"a;b\";c,d\n");
}

}  // namespace
}  // namespace sorvane::platform::dataframe
