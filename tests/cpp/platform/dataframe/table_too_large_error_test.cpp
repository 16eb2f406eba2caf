#include "platform/dataframe/table_too_large_error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dataframe/cell_table.hpp"
#include "platform/dataframe/frame_text.hpp"
#include "platform/dataframe/pipe_table.hpp"
#include "platform/dataframe/tabulate_pipe.hpp"

namespace sorvane::platform::dataframe {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Tables that reach every part of the layouts: numbers lined up on their point, characters of
// several bytes, escaped pipes and line breaks, the other line separators, ragged rows, empty
// cells, booleans, one wide cell, and row positions of one to three digits.
std::vector<Rows> sample_tables() {
  std::vector<Rows> tables = {
      {},
      {{"a", "b"}, {"1", "22"}},
      {{"1", "2.5"}, {"10", "3"}, {"1e3", "nan"}},
      {{"\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac"}, {"\xc3\xbc|x", "a"}},
      {{"a\nb", "c\r\nd"}, {"x\ry", "z"}},
      {{"a\xe2\x80\xa8" "b", "c\x0b" "d"}, {"\xc2\x85", "\xc3\xa9\n"}},
      {{"5\n"}, {"1.25"}, {"\xc3\xa9\xe2\x80\xa9"}},
      {{"5\n", "1"}, {"1.25", "2.5"}},
      {{"", ""}, {"", ""}},
      {{"a"}, {"b", "c", "d"}, {}},
      {{"True"}, {"False"}, {"1.5"}},
      {{std::string(1000, 'w'), "x"}, {"y", "z"}},
      {{"  padded  ", " 7 "}, {"x", "-0.5"}},
  };
  Rows many;
  for (int r = 0; r < 120; ++r) many.push_back({std::to_string(r * 7), std::string(static_cast<size_t>(r % 5), 'q')});
  tables.push_back(many);
  return tables;
}

// Writing at a limit of exactly the text's size succeeds and gives the same text; one byte less
// is refused with the sizes named. So the size each writer works out beforehand is exact.
void expect_exact_limit(const std::function<std::string(std::uint64_t)>& write, const std::string& what) {
  const std::string text = write(kMaxTableTextBytes);
  EXPECT_EQ(write(text.size()), text) << what;
  if (text.empty()) return;
  try {
    write(text.size() - 1);
    ADD_FAILURE() << "not refused: " << what;
  } catch (const TableTooLargeError& error) {
    EXPECT_EQ(error.size(), text.size()) << what;
    EXPECT_EQ(error.limit(), text.size() - 1) << what;
  }
}

TEST(TableTextLimit, PipeTableSizeIsKnownBeforeWriting) {
  int index = 0;
  for (const Rows& rows : sample_tables()) {
    const std::string what = "table " + std::to_string(index++);
    size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    const CellTable table = CellTable::from_rows({}, rows, columns);
    EXPECT_EQ(markdown_size(table), to_markdown(table).size()) << what;
    expect_exact_limit([&](std::uint64_t limit) { return to_markdown(table, limit); }, what);
    std::vector<std::string> labels;
    for (size_t c = 0; c < columns; ++c) labels.push_back(c % 2 ? "l\xc3\xa4nge" : "x|y");
    const CellTable labelled = CellTable::from_rows(labels, rows, columns);
    EXPECT_EQ(markdown_size(labelled), to_markdown(labelled).size()) << what;
    expect_exact_limit([&](std::uint64_t limit) { return to_markdown(labels, rows, limit); }, what + " labelled");
    expect_exact_limit([&](std::uint64_t limit) { return to_markdown(labels, {}, limit); }, what + " labels only");
  }
}

TEST(TableTextLimit, TabulateSizeIsKnownBeforePadding) {
  int index = 0;
  for (const Rows& rows : sample_tables()) {
    const std::string what = "table " + std::to_string(index++);
    for (const std::vector<std::string>& headers :
         {std::vector<std::string>{}, std::vector<std::string>{"h"}, std::vector<std::string>{"one", "t\nwo", "\xc3\xa9"}})
      expect_exact_limit([&](std::uint64_t limit) { return tabulate_pipe(headers, rows, limit); },
                         what + " with " + std::to_string(headers.size()) + " headers");
  }
}

TEST(TableTextLimit, FrameMarkdownSizeIsKnownBeforePadding) {
  int index = 0;
  for (const Rows& rows : sample_tables()) {
    const std::string what = "table " + std::to_string(index++);
    for (const bool with_index : {true, false}) {
      const CellTable numbered = make_frame({}, rows);
      expect_exact_limit([&](std::uint64_t limit) { return frame_to_markdown(numbered, with_index, limit); }, what);
      const CellTable labelled = make_frame({"Name", "multi\nline"}, rows);
      expect_exact_limit([&](std::uint64_t limit) { return frame_to_markdown(labelled, with_index, limit); },
                         what + " labelled");
    }
  }
}

// One wide cell is padded into every row: 2,000 rows under a cell of 1 MiB would take 2 GB.
// Every writer refuses that by its size alone, with the sizes in its message.
TEST(TableTextLimit, OneWideCellDoesNotMultiplyByTheRows) {
  Rows rows(2000, std::vector<std::string>{"short"});
  rows[7][0] = std::string(1 << 20, 'x');
  const auto expect_refused = [](const std::function<void()>& write, const char* what) {
    try {
      write();
      ADD_FAILURE() << "not refused: " << what;
    } catch (const TableTooLargeError& error) {
      EXPECT_GT(error.size(), std::uint64_t{2000} << 20) << what;
      EXPECT_EQ(error.limit(), kMaxTableTextBytes) << what;
      const std::string message = error.what();
      EXPECT_NE(message.find(std::to_string(error.size())), std::string::npos) << message;
      EXPECT_NE(message.find(std::to_string(kMaxTableTextBytes)), std::string::npos) << message;
    }
  };
  expect_refused([&] { to_markdown(rows); }, "pipe table");
  expect_refused([&] { tabulate_pipe({"h"}, rows); }, "tabulate");
  expect_refused([&] { frame_to_markdown(make_frame({}, rows), true); }, "frame");
  rows[8][0] = "line\nbreak";
  expect_refused([&] { tabulate_pipe({"h"}, rows); }, "tabulate, multi-line");
  expect_refused([&] { frame_to_markdown(make_frame({}, rows), false); }, "frame, multi-line");
}

TEST(TableTextLimit, RefusalNamesTheSource) {
  const TableTooLargeError error(300, 200);
  EXPECT_STREQ(error.what(), "A table would take 300 bytes as text, more than the limit of 200 bytes");
  const TableTooLargeError named = error.for_source("data/report.csv");
  EXPECT_EQ(named.source(), "data/report.csv");
  EXPECT_EQ(named.size(), 300u);
  EXPECT_STREQ(named.what(), "The table of 'data/report.csv' would take 300 bytes as text, more than the limit of 200 bytes");
  const ValueError& as_value_error = named;  // reaches Python as ValueError
  EXPECT_NE(std::string(as_value_error.what()).find("report.csv"), std::string::npos);
}

}  // namespace
}  // namespace sorvane::platform::dataframe
