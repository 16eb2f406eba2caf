#include "platform/dataframe/pipe_table.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sorvane::platform::dataframe
