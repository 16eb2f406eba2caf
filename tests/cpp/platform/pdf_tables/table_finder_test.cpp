/*
 * Checks how ruled lines on a page become tables, and how the glyphs inside them become cell
 * texts. Helpers push lines and characters into a Page; find_tables turns that page into boxes,
 * cells and rows, and extract_table takes the same page with a found table to give its strings.
 * Expected numbers follow from the coordinates drawn, with y growing downwards. The tests assert
 * the table count before indexing, because reading an element of an empty vector is undefined.
 */
#include "platform/pdf_tables/table_finder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane::platform::pdf_tables {
namespace {

PageObject line(double x0, double top, double x1, double bottom) {
  PageObject o;
  o.type = PageObject::Type::Line;
  o.x0 = x0;
  o.x1 = x1;
  o.top = top;
  o.bottom = bottom;
  o.width = x1 - x0;
  o.height = bottom - top;
  o.pts = {{x0, top}, {x1, bottom}};
  return o;
}

PageObject glyph(const std::string& text, double x0, double top, double width = 5, double height = 10) {
  PageObject o;
  o.type = PageObject::Type::Char;
  o.text = text;
  o.x0 = x0;
  o.x1 = x0 + width;
  o.top = top;
  o.bottom = top + height;
  o.width = width;
  o.height = height;
  return o;
}

// Characters of a text starting at (x, top), 5 units each, a space glyph for " ".
void write(Page& page, const std::string& text, double x, double top) {
  for (char c : text) {
    page.objects.push_back(glyph(std::string(1, c), x, top));
    x += 5;
  }
}

// The lines of a grid: rows of the given heights and columns of the given widths.
void grid(Page& page, double left, double top, const std::vector<double>& widths, const std::vector<double>& heights) {
  // The far edges are summed first because the first lines drawn already need their full length. A
  // list of n widths gives n + 1 vertical lines: from left 100, widths {100, 80} put them at x =
  // 100, 200 and 280.
  double right = left, bottom = top;
  for (double w : widths) right += w;
  for (double h : heights) bottom += h;
  double y = top;
  page.objects.push_back(line(left, y, right, y));
  for (double h : heights) {
    y += h;
    page.objects.push_back(line(left, y, right, y));
  }
  double x = left;
  page.objects.push_back(line(x, top, x, bottom));
  for (double w : widths) {
    x += w;
    page.objects.push_back(line(x, top, x, bottom));
  }
}

Page blank_page() {
  Page page;
  page.width = 600;
  page.height = 800;
  return page;
}

TEST(TableFinder, RuledGridGivesCellsGridAndTexts) {
  Page page = blank_page();
  grid(page, 100, 100, {100, 80}, {20, 20, 30});
  write(page, "Name", 105, 105);
  write(page, "Qty", 205, 105);
  write(page, "Apple pie", 105, 125);
  // These two start 12 units apart inside the row from 140 to 170, too far for one text line, so
  // the cell's text gets a line break.
  write(page, "top", 105, 142);
  write(page, "bottom", 105, 154);
  const auto tables = find_tables(page);
  ASSERT_EQ(tables.size(), 1u);
  const Table& t = tables[0];
  EXPECT_EQ(t.bbox, (BBox{100, 100, 280, 170}));
  ASSERT_EQ(t.cells.size(), 6u);
  // Cells by left edge, then top edge.
  EXPECT_EQ(t.cells[0], (BBox{100, 100, 200, 120}));
  EXPECT_EQ(t.cells[1], (BBox{100, 120, 200, 140}));
  // Cells run down the first column before the second, so with three rows index 3 is the top cell
  // of column two, and rows[0][1] holds that index.
  EXPECT_EQ(t.cells[3], (BBox{200, 100, 280, 120}));
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0][1], std::optional<size_t>(3));
  const Grid g = extract_table(page, t);
  const Grid expected = {{"Name", "Qty"}, {"Apple pie", ""}, {"top\nbottom", ""}};
  EXPECT_EQ(g, expected);
  EXPECT_EQ(extract_tables(page), std::vector<Grid>{expected});
}

TEST(TableFinder, NearbyLinesSnapAndJoin) {
  Page page = blank_page();
  // The middle vertical line is drawn in two pieces, 2 units apart sideways and 2 apart along.
  page.objects.push_back(line(100, 100, 300, 100));
  page.objects.push_back(line(100, 150, 300, 150));
  page.objects.push_back(line(100, 100, 100, 150));
  page.objects.push_back(line(300, 100, 300, 150));
  // x = 199 and 201 average to 200, and the ends at 124 and 126 close into one line, so the box
  // splits into two cells. Index 2 of a box is its right edge.
  page.objects.push_back(line(199, 100, 199, 124));
  page.objects.push_back(line(201, 126, 201, 150));
  const auto tables = find_tables(page);
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(tables[0].cells.size(), 2u);
  EXPECT_DOUBLE_EQ(tables[0].cells[0][2], 200);  // snapped to the average
}

TEST(TableFinder, SpanningCellLeavesAnEmptyPosition) {
  Page page = blank_page();
  // Two columns below a header cell that spans both.
  page.objects.push_back(line(100, 100, 300, 100));
  page.objects.push_back(line(100, 120, 300, 120));
  page.objects.push_back(line(100, 140, 300, 140));
  page.objects.push_back(line(100, 100, 100, 140));
  page.objects.push_back(line(300, 100, 300, 140));
  page.objects.push_back(line(200, 120, 200, 140));
  write(page, "Header", 105, 105);
  const auto tables = find_tables(page);
  ASSERT_EQ(tables.size(), 1u);
  const Grid g = extract_table(page, tables[0]);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0][0], std::optional<std::string>("Header"));
  // No cell of its own sits at this position, so it is nullopt, whereas the two cells below exist
  // without text and give empty strings.
  EXPECT_FALSE(g[0][1].has_value());
  EXPECT_EQ(g[1], (std::vector<std::optional<std::string>>{"", ""}));
}

TEST(TableFinder, TablesInReadingOrderAndSingleCellsDropped) {
  Page page = blank_page();
  grid(page, 50, 400, {50, 50}, {20});   // lower table
  grid(page, 300, 100, {50, 50}, {20});  // upper table, further right
  grid(page, 50, 600, {80}, {40});       // a lone box is no table
  const auto tables = find_tables(page);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_DOUBLE_EQ(tables[0].bbox[1], 100);
  EXPECT_DOUBLE_EQ(tables[1].bbox[1], 400);
}

TEST(TableFinder, RectanglesAndCurvesGiveEdges) {
  Page page = blank_page();
  for (int c = 0; c < 2; ++c) {
    PageObject rect;
    rect.type = PageObject::Type::Rect;
    // The boxes span 100 to 160 and 160 to 220. The shared side at x = 160 makes them one table;
    // apart, they would be lone boxes, which are dropped.
    rect.x0 = 100 + c * 60;
    rect.x1 = rect.x0 + 60;
    rect.top = 100;
    rect.bottom = 130;
    rect.width = 60;
    rect.height = 30;
    page.objects.push_back(rect);
  }
  EXPECT_EQ(find_tables(page).size(), 1u);
  Page curves = blank_page();
  PageObject curve;
  curve.type = PageObject::Type::Curve;
  // The path repeats its first point, which supplies the left side. The line at x = 160 then cuts
  // the box in two, since a single cell would be no table.
  curve.pts = {{100, 100}, {220, 100}, {220, 130}, {100, 130}, {100, 100}};
  curves.objects.push_back(curve);
  curves.objects.push_back(line(160, 100, 160, 130));
  const auto found = find_tables(curves);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].cells.size(), 2u);
  // Short edges (below 3 units after joining) and slanted segments give nothing.
  Page shorts = blank_page();
  grid(shorts, 100, 100, {2, 2}, {2});
  EXPECT_TRUE(find_tables(shorts).empty());
}

TEST(TableFinder, TextCutsWordsAndLines) {
  std::vector<PageObject> objects;
  objects.push_back(glyph("b", 20, 0));
  objects.push_back(glyph("a", 0, 0));
  objects.push_back(glyph("c", 5, 1));      // same line (top within 3), right after "a"
  objects.push_back(glyph(" ", 10, 0));     // white space ends a word
  objects.push_back(glyph("z", 0, 20));     // a second line
  objects.push_back(glyph("q", 40, 20));    // a gap beyond 3 units starts a word
  std::vector<const PageObject*> chars;
  // Pointers are taken once the vector is complete, since a push_back that reallocates would leave
  // earlier ones dangling.
  for (const auto& o : objects) chars.push_back(&o);
  EXPECT_EQ(extract_text(chars), "ac b\nz q");
  EXPECT_EQ(extract_text({}), "");
}

TEST(TableFinder, PagesDrawnToDefeatTheFinderFail) {
  Page page = blank_page();
  for (int i = 0; i < 400; ++i) {
    page.objects.push_back(line(0, i * 2.0, 800, i * 2.0));
    page.objects.push_back(line(i * 2.0, 0, i * 2.0, 800));
  }
  TableSettings exact;
  exact.snap_x_tolerance = exact.snap_y_tolerance = 0;
  exact.join_x_tolerance = exact.join_y_tolerance = 0;
  exact.intersection_x_tolerance = exact.intersection_y_tolerance = 0;
  EXPECT_THROW(find_tables(page, exact), TablesTooComplexError);
}

}  // namespace
}  // namespace sorvane::platform::pdf_tables
