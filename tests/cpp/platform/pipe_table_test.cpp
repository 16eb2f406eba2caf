#include "platform/dataframe/pipe_table.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sorvane::platform::dataframe {
namespace {

TEST(PipeTable, LaysOutLikeTheDataFrameExport) {
  EXPECT_EQ(to_markdown({{"a", "b"}, {"1", "22"}}),
            "|    | 0   | 1   |\n|---:|:----|:----|\n|  0 | a   | b   |\n|  1 | 1   | 22  |");
  EXPECT_EQ(to_markdown({{"1", "2.5"}, {"10", "3"}}),
            "|    |   0 |   1 |\n|---:|----:|----:|\n|  0 |   1 | 2.5 |\n|  1 |  10 | 3   |");
  EXPECT_EQ(to_markdown({"h1", "h2"}, {{"\xc3\xa9", "long text here"}}),
            "|    | h1   | h2             |\n|---:|:-----|:---------------|\n|  0 | \xc3\xa9    | long text here |");
  EXPECT_EQ(to_markdown({{"1", "2"}, {"3", ""}}),
            "|    |   0 | 1   |\n|---:|----:|:----|\n|  0 |   1 | 2   |\n|  1 |   3 |     |");
  EXPECT_EQ(to_markdown(std::vector<Row>{}), "");
}

TEST(PipeTable, NeverReformatsAndKeepsRowsOnOneLine) {
  // "007" and "1e3" make a numeric column: aligned on the decimal point, texts unchanged.
  EXPECT_EQ(to_markdown({{"007", "x|y"}, {"1e3", "a\r\nb"}}),
            "|    |     0 | 1      |\n|---:|------:|:-------|\n|  0 | 007   | x\\|y   |\n|  1 |   1e3 | a<br>b |");
}

TEST(PipeTable, NumberRecognition) {
  for (const char* yes : {"1", "-1", "+2", " 3 ", "2.5", ".5", "5.", "1e3", "1E-3", "nan", "-inf", "Infinity"})
    EXPECT_TRUE(is_number(yes)) << yes;
  for (const char* no : {"", "-", ".", "e3", "1e", "1,5", "0x10", "abc", "1 2"}) EXPECT_FALSE(is_number(no)) << no;
  EXPECT_TRUE(is_integer("007"));
  EXPECT_FALSE(is_integer("1.0"));
}

// A column's kind and width are known only once all its cells are seen: here the cell that
// settles them comes last, in columns side by side that end up of different kinds.
TEST(PipeTable, ColumnsAreLaidOutFromAllTheirCells) {
  struct Case {
    std::vector<Row> rows;
    const char* markdown;
  };
  const Case cases[] = {
      // Numbers until the last row, then a text: left-aligned, beside an integer column.
      {{{"1", "7"}, {"2.5", "8"}, {"x", "900"}},
       "|    | 0   |   1 |\n|---:|:----|----:|\n|  0 | 1   |   7 |\n|  1 | 2.5 |   8 |\n|  2 | x   | 900 |"},
      // The most digits after the point in one row, the most before it in another.
      {{{"1", "a"}, {"2.25", "b"}, {"300", "c"}},
       "|    |      0 | 1   |\n|---:|-------:|:----|\n|  0 |   1    | a   |\n|  1 |   2.25 | b   |\n"
       "|  2 | 300    | c   |"},
      // Integers with an exponent real last; a column that is wide only in its first row.
      {{{"12", "wide text"}, {"3", "y"}, {"4e10", "z"}},
       "|    |     0 | 1         |\n|---:|------:|:----------|\n|  0 | 12    | wide text |\n"
       "|  1 |  3    | y         |\n|  2 |  4e10 | z         |"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_markdown(c.rows), c.markdown) << c.markdown;
}

}  // namespace
}  // namespace sorvane::platform::dataframe
