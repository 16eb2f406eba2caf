/*
 * Checks to_markdown on a CellTable, with and without rows, and that it agrees with the overload
 * taking labels and rows.
 */
#include <gtest/gtest.h>

#include "platform/dataframe/cell_table.hpp"
#include "platform/dataframe/pipe_table.hpp"

namespace sorvane::platform::dataframe {
namespace {

TEST(MarkdownFrame, LabelsWithoutRowsHaveNoIndexColumn) {
  EXPECT_EQ(to_markdown(CellTable::from_rows({"abcdef", "1", ""}, {}, 3)),
            "| abcdef   | 1   |    |\n|----------|-----|----|");
  // Widths count characters after escaping, plus two for a label: the escaped a|b has 4 and gets
  // 6, the two-byte letter counts as 1 and gets 3.
  EXPECT_EQ(to_markdown(CellTable::from_rows({"a|b", "\xc3\xa9"}, {}, 2)), "| a\\|b   | \xc3\xa9   |\n|--------|-----|");
}

TEST(MarkdownFrame, SameLayoutFromTheCellBufferAsFromRows) {
  const std::vector<Row> rows = {{"1.5", "x|y", "10"}, {"22", "a\nb", "3"}, {"-0.25", "", "7"}};
  const CellTable table = CellTable::from_rows({"p", "q", "r"}, rows, 3);
  EXPECT_EQ(to_markdown(table), to_markdown({"p", "q", "r"}, rows));
  EXPECT_EQ(to_markdown(table),
            "|    |     p | q      |   r |\n"
            "|---:|------:|:-------|----:|\n"
            "|  0 |  1.5  | x\\|y   |  10 |\n"
            "|  1 | 22    | a<br>b |   3 |\n"
            "|  2 | -0.25 |        |   7 |");
}

}  // namespace
}  // namespace sorvane::platform::dataframe
