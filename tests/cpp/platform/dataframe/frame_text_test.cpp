/*
 * Compares the Markdown, CSV, HTML and record forms of a frame with literal expected texts. The
 * frames come from make_frame, and the flag passed to most writers decides whether row positions
 * are written as a leading index column.
 */
#include "platform/dataframe/frame_text.hpp"

#include <gtest/gtest.h>

#include "platform/yaml/records_yaml.hpp"

namespace sorvane::platform::dataframe {
namespace {

// Expected texts are those the data frame exports write for the same string cells.
TEST(FrameText, MarkdownSpreadsLineBreaksOverLines) {
  // The line break in a label or cell adds a physical line to its row, and the index is written
  // only on the first of them.
  const CellTable frame = make_frame({"h\n1", "k"}, {{"x", "a\nb"}, {"yy", "c"}});
  EXPECT_EQ(frame_to_markdown(frame, true),
            "|    | h   | k   |\n|    | 1   |     |\n|---:|:----|:----|\n|  0 | x   | a   |\n|    |     | b   |\n"
            "|  1 | yy  | c   |");
  EXPECT_EQ(frame_to_markdown(frame, false),
            "| h   | k   |\n| 1   |     |\n|:----|:----|\n| x   | a   |\n|     | b   |\n| yy  | c   |");
}

TEST(FrameText, MarkdownAlignsNumbersWithoutReformatting) {
  // In column 1 the cell 3 is padded on the right to line up with the point of 2.5, but its text
  // is not changed to 3.0. True makes column 2 text, so it is aligned left.
  EXPECT_EQ(frame_to_markdown(make_frame({}, {{"1", "2.5", "t"}, {"10", "3", "True"}}), true),
            "|    |   0 |   1 | 2    |\n|---:|----:|----:|:-----|\n|  0 |   1 | 2.5 | t    |\n|  1 |  10 | 3   | True |");
  EXPECT_EQ(frame_to_markdown(make_frame({"", " p "}, {{"a", "b"}}), true),
            "|    |    |  p    |\n|---:|:---|:------|\n|  0 | a  | b     |");
  EXPECT_EQ(frame_to_markdown(make_frame({}, {{}}), true), "|--:|\n| 0 |");
  EXPECT_EQ(frame_to_markdown(make_frame({}, {}), true), "");
  // Without rows there is no index column even when asked for, and the separator line has no
  // alignment colons.
  EXPECT_EQ(frame_to_markdown(make_frame({"a", "b"}, {}), true), "| a   | b   |\n|-----|-----|");
}

TEST(FrameText, MarkdownKeepsRowsWhoseCellsAreAllEmpty) {
  // The peer drops such a row in a multi-line table; it is kept as a blank line.
  EXPECT_EQ(frame_to_markdown(make_frame({}, {{"", "x\ny"}, {"", ""}}), false),
            "| 0   | 1   |\n|:----|:----|\n|     | x   |\n|     | y   |\n|     |     |");
}

TEST(FrameText, CsvQuotesMinimally) {
  EXPECT_EQ(frame_to_csv(make_frame({}, {{"a,b", "q\"x"}, {"", " s "}}), false), "0,1\n\"a,b\",\"q\"\"x\"\n, s \n");
  EXPECT_EQ(frame_to_csv(make_frame({}, {{"t\tx\ry", "a\\b"}}), true), ",0,1\n0,t\tx\ry,a\\b\n");
  // The header line holds just the empty index label, quoted so that it does not become a blank
  // line.
  EXPECT_EQ(frame_to_csv(make_frame({}, {{}}), true), "\"\"\n0\n");
  EXPECT_EQ(frame_to_csv(make_frame({"a", "b"}, {}), true), ",a,b\n");
}

TEST(FrameText, HtmlEscapesAndStripsCells) {
  // Outer spaces are stripped, while the inner tab is written as a backslash and the letter t.
  EXPECT_EQ(frame_to_html(make_frame({"x&y", "z"}, {{"a<b", " s\tt "}}), false),
            "<table border=\"1\" class=\"dataframe\">\n  <thead>\n    <tr style=\"text-align: right;\">\n"
            "      <th>x&amp;y</th>\n      <th>z</th>\n    </tr>\n  </thead>\n  <tbody>\n    <tr>\n"
            "      <td>a&lt;b</td>\n      <td>s\\tt</td>\n    </tr>\n  </tbody>\n</table>");
  EXPECT_EQ(frame_to_html(make_frame({"a"}, {}), true),
            "<table border=\"1\" class=\"dataframe\">\n  <thead>\n    <tr style=\"text-align: right;\">\n"
            "      <th></th>\n      <th>a</th>\n    </tr>\n  </thead>\n  <tbody>\n  </tbody>\n</table>");
}

TEST(FrameText, RecordsAndYaml) {
  // Equal keys merge: the later value wins but the first place is kept. The index opens the
  // record, then the column of the same name replaces its 0 with 7; the second k replaces 1 with
  // 2.
  const auto records = frame_to_records(make_frame({"k", "k", "index"}, {{"1", "2", "7"}}), true);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].size(), 2u);
  EXPECT_EQ(records[0][0].first, RecordScalar(std::string("index")));
  EXPECT_EQ(records[0][0].second, RecordScalar(std::string("7")));
  EXPECT_EQ(records[0][1].second, RecordScalar(std::string("2")));
  // Text that would read back as a number or boolean is quoted, while the column positions are
  // integer keys and stay plain.
  EXPECT_EQ(yaml::dump_records(frame_to_records(make_frame({}, {{"007", "\xc3\xbc"}, {"true", ""}}), true)),
            "- index: 0\n  0: '007'\n  1: \xc3\xbc\n- index: 1\n  0: 'true'\n  1: ''");
  EXPECT_EQ(yaml::dump_records({}), "[]");
}

}  // namespace
}  // namespace sorvane::platform::dataframe
