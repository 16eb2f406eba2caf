#include "platform/pdf_tables/tabula_extractor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane::platform::pdf_tables {
namespace {

PageObject glyph(const std::string& text, double x0, double top) {
  PageObject o;
  o.type = PageObject::Type::Char;
  o.text = text;
  o.x0 = x0;
  o.x1 = x0 + 5;
  o.top = top;
  o.bottom = top + 10;
  o.width = 5;
  o.height = 10;
  return o;
}

void write(Page& page, const std::string& text, double x, double top) {
  for (char c : text) {
    page.objects.push_back(glyph(std::string(1, c), x, top));
    x += 5;
  }
}

std::vector<std::vector<std::string>> texts(const Json& table) {
  std::vector<std::vector<std::string>> out;
  for (const Json& row : table["data"]) {
    out.emplace_back();
    for (const Json& cell : row) out.back().push_back(is_placeholder_cell(cell) ? "<0>" : cell["text"].get<std::string>());
  }
  return out;
}

TEST(TabulaExtractor, PlaceholderCellsAreRecognisedExactly) {
  EXPECT_TRUE(is_placeholder_cell(placeholder_cell()));
  EXPECT_EQ(placeholder_cell().dump(), R"({"top":0.0,"left":0.0,"width":0.0,"height":0.0,"text":""})");
  for (const char* text : {R"({"top":0,"left":0.0,"width":0.0,"height":0.0,"text":""})",
                           R"({"top":-0.0,"left":0.0,"width":0.0,"height":0.0,"text":""})",
                           R"({"left":0.0,"top":0.0,"width":0.0,"height":0.0,"text":""})",
                           R"({"top":0.0,"left":0.0,"width":0.0,"height":0.0,"text":" "})",
                           R"({"top":0.0,"left":0.0,"width":0.0,"height":0.0,"text":"","x":1})",
                           R"({"top":0.0,"left":0.0,"width":0.0,"height":0.0})", R"([])"})
    EXPECT_FALSE(is_placeholder_cell(Json::parse(text))) << text;
}

TEST(TabulaExtractor, AlignedTextBecomesAStreamTableWithPlaceholdersInGaps) {
  Page page;
  page.page_number = 2;
  page.width = page.height = 600;
  write(page, "A title line over the table", 50, 50);
  write(page, "Item", 50, 100);
  write(page, "Count", 200, 100);
  write(page, "Shelf", 330, 100);
  write(page, "Cider", 50, 118);
  write(page, "A4", 330, 118);  // no count
  write(page, "Perry", 50, 136);
  write(page, "7", 200, 136);
  write(page, "B1", 330, 136);
  write(page, "A closing paragraph far below", 50, 300);
  const Json tables = read_tabula_tables(page);
  ASSERT_EQ(tables.size(), 1u);
  const Json& t = tables[0];
  EXPECT_EQ(t["extraction_method"], "stream");
  EXPECT_EQ(t["page_number"], 2);
  EXPECT_DOUBLE_EQ(t["top"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(t["left"].get<double>(), 50);
  EXPECT_DOUBLE_EQ(t["bottom"].get<double>(), 146);
  EXPECT_DOUBLE_EQ(t["right"].get<double>(), 355);
  const std::vector<std::vector<std::string>> expected = {
      {"Item", "Count", "Shelf"}, {"Cider", "<0>", "A4"}, {"Perry", "7", "B1"}};
  EXPECT_EQ(texts(t), expected);
}

TEST(TabulaExtractor, WordsOfACellStayTogetherAndPlainTextIsNoTable) {
  Page page;
  page.width = page.height = 600;
  write(page, "Red apples", 50, 100);
  write(page, "12", 200, 100);
  write(page, "Green pears", 50, 118);
  write(page, "7", 200, 118);
  const Json tables = read_tabula_tables(page);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(texts(tables[0]), (std::vector<std::vector<std::string>>{{"Red apples", "12"}, {"Green pears", "7"}}));
  Page prose;
  prose.width = prose.height = 600;
  write(prose, "One line of prose", 50, 100);
  write(prose, "and another one", 50, 118);
  EXPECT_TRUE(read_tabula_tables(prose).empty());
}

}  // namespace
}  // namespace sorvane::platform::pdf_tables

namespace sorvane::platform::pdf_tables {
namespace {

TEST(TabulaExtractor, TwoColumnsOfRunningTextAreNoTable) {
  Page page;
  page.width = page.height = 600;
  for (int line = 0; line < 6; ++line) {
    write(page, "the river runs past the old stone mill", 50, 100 + line * 14);
    write(page, "and the meadow lies quiet in the sun", 300, 100 + line * 14);
  }
  EXPECT_TRUE(read_tabula_tables(page).empty());
}

}  // namespace
}  // namespace sorvane::platform::pdf_tables
