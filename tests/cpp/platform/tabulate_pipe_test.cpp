#include "platform/dataframe/tabulate_pipe.hpp"

#include <gtest/gtest.h>

namespace sorvane::platform::dataframe {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Expected texts are python3-tabulate's output for the same cells (format "pipe"), except that
// numbers are never re-formatted.
TEST(TabulatePipe, LaysOutLikeTheTableWriter) {
  EXPECT_EQ(tabulate_pipe({"Name", "Age"}, Rows{{"Bob", "5"}}),
            "| Name   |   Age |\n|:-------|------:|\n| Bob    |     5 |");
  EXPECT_EQ(tabulate_pipe({"a", "b"}, Rows{}), "| a   | b   |\n|-----|-----|");
  EXPECT_EQ(tabulate_pipe({"x"}, Rows{{" pad "}, {"long cell"}}), "| x         |\n|:----------|\n| pad       |\n| long cell |");
  // Reals are aligned on the point and written as given.
  EXPECT_EQ(tabulate_pipe({"v"}, Rows{{"1.50"}, {"20"}}), "|     v |\n|------:|\n|  1.50 |\n| 20    |");
  EXPECT_EQ(tabulate_pipe({"b"}, Rows{{"True"}, {"False"}}), "| b     |\n|:------|\n| True  |\n| False |");
  // Fewer headers than cells: the first columns go without; a short row's missing cell is blank;
  // widths count characters, not bytes.
  EXPECT_EQ(tabulate_pipe({"k"}, Rows{{"\xc3\xa9", "1"}, {"long"}}),
            "|      |   k |\n|:-----|----:|\n| \xc3\xa9    |   1 |\n| long |     |");
}

TEST(TabulatePipe, SpreadsMultiLineCells) {
  EXPECT_EQ(tabulate_pipe({"h"}, Rows{{"a\nbb"}, {"c"}}), "| h   |\n|:----|\n| a   |\n| bb  |\n| c   |");
  EXPECT_EQ(tabulate_pipe({"Name\nfirst", "x"}, Rows{{"Bob", "1"}}),
            "| Name    |   x |\n| first   |     |\n|:--------|----:|\n| Bob     |   1 |");
  // A row whose cells are all empty takes no line in a multi-line table.
  EXPECT_EQ(tabulate_pipe({"h"}, Rows{{"a\nb"}, {""}}), "| h   |\n|:----|\n| a   |\n| b   |");
}

}  // namespace
}  // namespace sorvane::platform::dataframe
