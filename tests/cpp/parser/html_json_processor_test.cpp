/*
 * Checks how the nested HTML processor writes tables as Markdown text and how it walks a tree of
 * nodes. The table tests build a table node from JSON snippets, run handle_table on it and compare
 * the records it returns, one for each header-led segment. The walk tests cover very deep nesting
 * and children that are still queued when the code that found them has returned.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sorvane/parser/html/nested/html_json_processor.hpp"

using sorvane::Json;
using sorvane::parser::html::nested::HTMLJsonProcessor;
using sorvane::parser::html::nested::HtmlNode;
using sorvane::parser::html::nested::NestedElement;

namespace {

// A table node from the JSON texts of its row types, widths and grid.
Json table_node(const std::string& types, const std::string& widths, const std::string& grid) {
  // Row types pair with grid rows by index, and widths pair with columns.
  Json record = Json::object();
  record["table_meta"]["table_row_type"] = Json::parse(types);
  record["table_meta"]["max_char_count_per_column"] = Json::parse(widths);
  record["table_content"] = Json::parse(grid);
  Json node = Json::object();
  node["tag"] = "table";
  node["content"] = Json::array();
  node["content"].push_back(std::move(record));
  return node;
}

std::vector<NestedElement> table_of(const Json& node, NestedElement& data) {
  return HTMLJsonProcessor().handle_table(HtmlNode(node), data);
}

std::vector<std::string> texts(const std::vector<NestedElement>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(record.text);
  return out;
}

}  // namespace

// A separator has two more dashes than the column width, for the space on each side of a cell:
// width 5 gives 7 dashes. Padding counts characters, not bytes, so the three-letter word of five
// bytes gets one fill space at width 4. Without widths, cells are not padded.
TEST(HTMLJsonProcessorTable, LinesLineUpUnderTheSeparator) {
  EXPECT_EQ(HTMLJsonProcessor::print_table_separator({5, 3}), "|-------|-----|\n");
  EXPECT_EQ(HTMLJsonProcessor::print_row({"Apple", "3"}, {5, 3}), "| Apple | 3   |\n");
  EXPECT_EQ(HTMLJsonProcessor::print_row({"a", "bc"}), "| a | bc |\n");
  EXPECT_EQ(HTMLJsonProcessor::print_row({"\xC3\xA9t\xC3\xA9"}, {4}), "| \xC3\xA9t\xC3\xA9  |\n");
}

// The footer comes first in the input but is written last. With no header row, names are made up
// as "Data 1" and "Data 2", and their six characters widen the columns beyond the declared 2.
TEST(HTMLJsonProcessorTable, HeaderBodyFooterOrder) {
  NestedElement data;
  auto records = table_of(
      table_node(R"(["footer", "body", "body"])", "[2, 2]", R"([["F", "G"], ["a", "b"], ["c", "d"]])"), data);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].structure, "table");
  EXPECT_EQ(records[0].text,
            "| Data 1 | Data 2 |\n|--------|--------|\n| a      | b      |\n| c      | d      |\n"
            "| F      | G      |\n");
}

// A second header row starts a new record. The footer row closes only the segment it was found in,
// so it is missing from the second text, while both records carry equal metadata.
TEST(HTMLJsonProcessorTable, SplitAtNewHeaderAndFootersCloseOnlyTheirSegment) {
  NestedElement data;
  data.metadata = {{"source", "s"}, {"k", 1}};
  auto records = table_of(
      table_node(R"(["header", "body", "footer", "header", "body"])", "[1, 1]",
                 R"([["A", "B"], ["1", "2"], ["f", "g"], ["C", "D"], ["3", "4"]])"),
      data);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(texts(records)[0], "| A | B |\n|---|---|\n| 1 | 2 |\n| f | g |\n");
  EXPECT_EQ(texts(records)[1], "| C | D |\n|---|---|\n| 3 | 4 |\n");
  EXPECT_EQ(records[0].metadata, records[1].metadata);
}

// Widths are taken after escaping: "a|b" grows to 4 characters and the cell with a line break to
// 6, giving 6 and 8 dashes. Only one width is declared for the two columns, so the second has to
// come from its cells.
TEST(HTMLJsonProcessorTable, BarsAndLineBreaksInCellsAreEscapedAndWidthsFollow) {
  NestedElement data;
  auto records = table_of(table_node(R"(["header", "body"])", "[1]", R"([["H", "x"], ["a|b", "c\nd"]])"), data);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "| H    | x      |\n|------|--------|\n| a\\|b | c<br>d |\n");
}

// Missing row types mean that the table was not read, which gives no record. Row types that are
// present but empty give one record with empty text.
TEST(HTMLJsonProcessorTable, UnreadTableGivesNothingAndEmptyTableGivesEmptyText) {
  NestedElement data;
  Json unread = Json::parse(R"({"tag": "table", "content": [{"table_meta": {}, "table_content": []}]})");
  EXPECT_TRUE(table_of(unread, data).empty());
  auto empty = table_of(table_node("[]", "[]", "[]"), data);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].text, "");
}

TEST(HTMLJsonProcessorWalk, DeepChainDoesNotExhaustTheStack) {
  Json page = Json::array();
  page.push_back(Json::object());
  page[0]["metadata"] = Json::parse(R"({"source": "s", "source_type": "html", "loaded_datetime": "x"})");
  // Walks down as the chain is built. Each step moves to the only child of a list that does not
  // grow again, so the pointer stays valid.
  Json* node = &page[0];
  for (int i = 0; i < 200000; ++i) {
    (*node)["tag"] = "div";
    (*node)["content"] = Json::array();
    (*node)["content"].push_back(Json::object());
    node = &(*node)["content"][0];
  }
  (*node)["tag"] = "text";
  (*node)["content"] = "deep";
  HTMLJsonProcessor processor;
  // With 200000 nested divs, one call frame per level could overflow the stack, so the walk must
  // not recurse by depth.
  auto elements = processor.process_item(HtmlNode(page));
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].text, "deep");
}

// Declared widths are only an upper hint here: the huge first value must not lead to padding of
// that size, and the 9 shrinks to the 2 characters of "bb".
TEST(HTMLJsonProcessorTable, DeclaredWidthsDoNotOutgrowTheWrittenText) {
  NestedElement data;
  auto records = table_of(
      table_node(R"(["header", "body"])", "[5555555555555555555, 9]", R"([["H", "x"], ["a", "bb"]])"), data);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "| H | x  |\n|---|----|\n| a | bb |\n");
}

namespace {
// Holds the JSON inside a shared tree object, so that a node built from the tree and its root can
// share ownership of the data it points into.
struct OwnedTree : sorvane::parser::html::nested::HtmlTree {
  explicit OwnedTree(Json json) : root(std::move(json)) {}
  Json root;
};
}  // namespace

TEST(HTMLJsonProcessorWalk, QueuedChildrenKeepTheirTreeAliveAfterTheStepThatFoundThemReturns) {
  HTMLJsonProcessor processor;
  NestedElement data;
  data.structure = "";
  data.metadata = Json::parse(R"({"source": "s", "source_type": "html", "loaded_datetime": "x"})");
  // The step only queues the two children, and its local tree pointer is gone when it returns.
  // run_in_walk then processes the queue before returning itself, so both texts can be read right
  // after it, in document order.
  processor.run_in_walk([&] {
    auto tree = std::make_shared<OwnedTree>(Json::parse(
        R"({"tag": "p", "content": [{"tag": "text", "content": "a"}, {"tag": "text", "content": "b"}]})"));
    HTMLJsonProcessor::TagArgs args;
    processor.handle_content(HtmlNode(tree, tree->root), data, args);
  });  // the queued children were the tree's only owners once the step returned
  ASSERT_EQ(processor.processor_result.size(), 2u);
  EXPECT_EQ(processor.processor_result[0].text, "a");
  EXPECT_EQ(processor.processor_result[1].text, "b");
}
