#include "platform/ooxml/xlsx_workbook.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/ooxml/package_builder.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::ooxml {
namespace {

using testing::WorkbookContent;
using testing::write_sheet;
using testing::write_workbook;

Grid only_sheet(const std::string& path, WorkbookLimits limits = {}) {
  XlsxWorkbook workbook(path, limits);
  EXPECT_EQ(workbook.sheets().size(), 1u);
  return workbook.read_sheet(0);
}

std::string value_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const ValueError& error) {
    return error.what();
  }
  return "<no error>";
}

TEST(CellReference, ParsesA1References) {
  EXPECT_EQ(parse_cell_reference("A1"), (CellPosition{1, 1}));
  EXPECT_EQ(parse_cell_reference("B3"), (CellPosition{3, 2}));
  EXPECT_EQ(parse_cell_reference("$AB$12"), (CellPosition{12, 28}));
  EXPECT_EQ(parse_cell_reference("xfd1048576"), (CellPosition{1048576, 16384}));
  for (const char* bad : {"", "A", "1", "A0", "XFE1", "A1048577", "AAAA1", "A1B", "A-1", "A 1", "$$A1"})
    EXPECT_EQ(parse_cell_reference(bad), std::nullopt) << bad;
  EXPECT_EQ(column_letters(1), "A");
  EXPECT_EQ(column_letters(26), "Z");
  EXPECT_EQ(column_letters(27), "AA");
  EXPECT_EQ(column_letters(16384), "XFD");
}

TEST(XlsxWorkbook, ListsSheetsInWorkbookOrderWhateverTheirPartNames) {
  auto parts = testing::workbook_parts(WorkbookContent{{{"First", ""}, {"Second", ""}, {"Third", ""}}, "", "", false});
  // Point the first sheet at the last part and vice versa: the order comes from workbook.xml.
  for (auto& [name, data] : parts)
    if (name == "xl/_rels/workbook.xml.rels") {
      const auto swap = [&data](const std::string& a, const std::string& b) {
        data.replace(data.find(a), a.size(), "@@");
        data.replace(data.find(b), b.size(), a);
        data.replace(data.find("@@"), 2, b);
      };
      swap("sheet1.xml", "sheet3.xml");
    }
  XlsxWorkbook workbook(testing::write_zip("order.xlsx", parts));
  ASSERT_EQ(workbook.sheets().size(), 3u);
  EXPECT_EQ(workbook.sheets()[0].name, "First");
  EXPECT_EQ(workbook.sheets()[0].part, "xl/worksheets/sheet3.xml");
  EXPECT_EQ(workbook.sheets()[2].name, "Third");
  EXPECT_EQ(workbook.sheets()[2].part, "xl/worksheets/sheet1.xml");
}

TEST(XlsxWorkbook, ReadsEveryKindOfStoredValue) {
  WorkbookContent workbook;
  workbook.shared_strings =
      "<si><t xml:space=\"preserve\">  padded  </t></si>"
      "<si><r><rPr><b/></rPr><t>bold</t></r><r><t xml:space=\"preserve\"> and plain</t></r>"
      "<rPh sb=\"0\" eb=\"1\"><t>PHONETIC</t></rPh><phoneticPr fontId=\"0\"/></si>"
      "<si><t>line_x000D__x000A_break _x005F_x0041_</t></si>";
  workbook.sheets = {{"S",
                  "<sheetData><row r=\"1\">"
                  "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c>"
                  "<c r=\"D1\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r><rPh><t>X</t></rPh></is></c>"
                  "<c r=\"E1\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c>"
                  "<c r=\"F1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
                  "<c r=\"G1\" t=\"b\"><v>1</v></c><c r=\"H1\" t=\"b\"><v>0</v></c>"
                  "</row><row r=\"2\">"
                  "<c r=\"A2\"><v>0</v></c><c r=\"B2\" t=\"n\"><v>3.0</v></c><c r=\"C2\"><v>3</v></c>"
                  "<c r=\"D2\"><v>-1.5E-3</v></c><c r=\"E2\"><f>1+1</f></c><c r=\"F2\"><f>1+1</f><v>2</v></c>"
                  "<c r=\"G2\" t=\"str\"><f>\"\"</f><v></v></c><c r=\"H2\" t=\"d\"><v>2024-01-31T10:00:00</v></c>"
                  "</row></sheetData>"}};
  const Grid grid = only_sheet(write_workbook("values.xlsx", workbook));
  const Grid expected = {
      {"  padded  ", "bold and plain", "line\r\nbreak _x0041_", "inline", "ab", "#DIV/0!", "True", "False"},
      {"0", "3.0", "3", "-0.0015", "", "2", "", "2024-01-31 10:00:00"},
  };
  EXPECT_EQ(grid, expected);
}

TEST(XlsxWorkbook, WritesDatesByTheCellsNumberFormat) {
  WorkbookContent workbook;
  workbook.styles =
      "<numFmts count=\"3\"><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm\"/><numFmt numFmtId=\"14\" formatCode=\"0.00\"/></numFmts>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"22\"/></cellStyleXfs>"
      "<cellXfs count=\"6\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
      "<xf numFmtId=\"21\"/><xf numFmtId=\"14\"/><xf numFmtId=\"10\"/></cellXfs>";
  const std::string row =
      "<c r=\"A1\" s=\"1\"><v>45322</v></c><c r=\"B1\" s=\"2\"><v>1.25</v></c><c r=\"C1\" s=\"3\"><v>0.4375</v></c>"
      "<c r=\"D1\" s=\"4\"><v>45322</v></c><c r=\"E1\" s=\"5\"><v>0.25</v></c><c r=\"F1\" s=\"99\"><v>45322</v></c>"
      "<c r=\"G1\"><v>45322</v></c><c r=\"H1\" s=\"1\" t=\"s\"><v>0</v></c>";
  workbook.shared_strings = "<si><t>text stays text</t></si>";
  workbook.sheets = {{"S", "<sheetData><row r=\"1\">" + row + "</row></sheetData>"}};
  // Style 4 uses id 14, redefined by the workbook as a plain number format; style 99 does not
  // exist and counts as General; the cell style xfs are not cell formats.
  EXPECT_EQ(only_sheet(write_workbook("dates.xlsx", workbook)),
            (Grid{{"2024-01-31 00:00:00", "1 day, 6:00:00", "10:30:00", "45322", "0.25", "45322", "45322",
                   "text stays text"}}));
  workbook.date1904 = true;
  EXPECT_EQ(only_sheet(write_workbook("dates1904.xlsx", workbook))[0][0], "2028-02-01 00:00:00");
}

TEST(XlsxWorkbook, GridSpansFromA1ToTheLastCell) {
  // Nothing but an empty row: no rows at all.
  EXPECT_EQ(only_sheet(write_sheet("empty.xlsx", "<sheetData><row r=\"5\"/></sheetData>")), Grid{});
  EXPECT_EQ(only_sheet(write_sheet("nodata.xlsx", "")), Grid{});
  // First cells at C3: the grid still starts at A1.
  EXPECT_EQ(only_sheet(write_sheet("c3.xlsx", "<sheetData><row r=\"3\"><c r=\"C3\" t=\"inlineStr\"><is><t>c3</t></is></c>"
                                              "</row><row r=\"4\"><c r=\"E4\"><v>1</v></c></row></sheetData>")),
            (Grid{{"", "", "", "", ""}, {"", "", "", "", ""}, {"", "", "c3", "", ""}, {"", "", "", "", "1"}}));
  // A cell without a value still counts; rows may come in any order; a repeated cell keeps the last value.
  EXPECT_EQ(only_sheet(write_sheet("styled.xlsx", "<sheetData><row r=\"2\"><c r=\"B2\" s=\"0\"/></row>"
                                                  "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>"
                                                  "</sheetData>")),
            (Grid{{"2", ""}, {"", ""}}));
  // Rows and cells without references continue from the previous ones.
  EXPECT_EQ(only_sheet(write_sheet("counters.xlsx", "<sheetData><row><c><v>1</v></c><c><v>2</v></c></row>"
                                                    "<row r=\"3\"><c><v>3</v></c><c r=\"D3\"><v>4</v></c><c><v>5</v></c>"
                                                    "</row><row><c><v>6</v></c></row></sheetData>")),
            (Grid{{"1", "2", "", "", ""}, {"", "", "", "", ""}, {"3", "", "", "4", "5"}, {"6", "", "", "", ""}}));
}

TEST(XlsxWorkbook, MergedAreasRepeatTheirTopLeftValue) {
  const std::string cells =
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c><c r=\"B1\"><v>9</v></c>"
      "<c r=\"C1\"><v>1</v></c></row><row r=\"3\"><c r=\"A3\"><v>3</v></c></row></sheetData>";
  // The covered B1 loses its stale value; C1 and A3 beside the area keep theirs.
  EXPECT_EQ(only_sheet(write_sheet("merge.xlsx", cells + "<mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells>")),
            (Grid{{"x", "x", "1"}, {"x", "x", ""}, {"3", "", ""}}));
  // An area reaching beyond the last cell widens the grid; an area with an empty top-left cell gives "".
  EXPECT_EQ(only_sheet(write_sheet("wide.xlsx", cells + "<mergeCells><mergeCell ref=\"C1:D4\"/>"
                                                        "<mergeCell ref=\"A4:B4\"/></mergeCells>")),
            (Grid{{"x", "9", "1", "1"}, {"", "", "1", "1"}, {"3", "", "1", "1"}, {"", "", "1", "1"}}));
  // Only merged areas, no cells: the grid still spans them.
  EXPECT_EQ(only_sheet(write_sheet("onlymerge.xlsx", "<sheetData/><mergeCells><mergeCell ref=\"B2:B2\"/></mergeCells>")),
            (Grid{{"", ""}, {"", ""}}));
  // Overlapping areas (a broken workbook): the first area listed wins where they overlap.
  EXPECT_EQ(only_sheet(write_sheet("overlap.xlsx", cells + "<mergeCells><mergeCell ref=\"A1:B1\"/>"
                                                           "<mergeCell ref=\"B1:C1\"/></mergeCells>")),
            (Grid{{"x", "x", "9"}, {"", "", ""}, {"3", "", ""}}));
}

TEST(XlsxWorkbook, AsksForTheMergedAreasKeepEachCellsStoredText) {
  const std::string cells =
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c><c r=\"B1\"><v>9</v></c>"
      "<c r=\"C1\"><v>1</v></c></row></sheetData>";
  XlsxWorkbook workbook(write_sheet("areas.xlsx", cells + "<mergeCells><mergeCell ref=\"B1:C1\"/>"
                                                          "<mergeCell ref=\"B3:A2\"/></mergeCells>"));
  std::vector<MergedArea> areas{MergedArea{}};
  // The grid spans the areas; no cell takes another's text.
  EXPECT_EQ(workbook.read_sheet(0, &areas), (Grid{{"x", "9", "1"}, {"", "", ""}, {"", "", ""}}));
  EXPECT_EQ(areas, (std::vector<MergedArea>{{{1, 2}, {1, 3}}, {{2, 1}, {3, 2}}}));
  EXPECT_EQ(workbook.read_sheet(0), (Grid{{"x", "9", "9"}, {"", "", ""}, {"", "", ""}}));
}

TEST(XlsxWorkbook, ManyMergedAreasResolveWithoutAWalkPerCell) {
  std::string rows = "<sheetData>", merges = "<mergeCells>";
  for (int r = 1; r <= 4000; r += 2) {
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) + "</v></c></row>";
    merges += "<mergeCell ref=\"A" + std::to_string(r) + ":C" + std::to_string(r + 1) + "\"/>";
  }
  const Grid grid = only_sheet(write_sheet("manymerges.xlsx", rows + "</sheetData>" + merges + "</mergeCells>"));
  ASSERT_EQ(grid.size(), 4000u);
  for (size_t r = 0; r < grid.size(); ++r)
    EXPECT_EQ(grid[r], (std::vector<std::string>(3, std::to_string(r / 2 * 2 + 1)))) << r;
}

TEST(XlsxWorkbook, RefusesGridsBeyondTheCellLimit) {
  const std::string stray = "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                            "<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row></sheetData>";
  EXPECT_NE(value_error([&] { only_sheet(write_sheet("stray.xlsx", stray)); }).find("XFD1048576"), std::string::npos);
  WorkbookLimits small;
  small.max_cells = 100;
  const std::string wide =
      "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"11\"><c r=\"J11\"><v>1</v></c></row></sheetData>";
  EXPECT_EQ(value_error([&] { only_sheet(write_sheet("wide.xlsx", wide), small); }),
            "Sheet 'S' spans 11 rows and 10 columns (A1:J11), more than the limit of 100 cells");
  EXPECT_EQ(only_sheet(write_sheet("fits.xlsx", "<sheetData><row r=\"10\"><c r=\"J10\"/></row></sheetData>"), small).size(),
            10u);
  // An area whose top-left cell holds a value is content like the value.
  const std::string area = "<sheetData><row r=\"10\"><c r=\"J10\"><v>1</v></c></row></sheetData>"
                           "<mergeCells><mergeCell ref=\"J10:J11\"/></mergeCells>";
  EXPECT_EQ(value_error([&] { only_sheet(write_sheet("area.xlsx", area), small); }),
            "Sheet 'S' spans 11 rows and 10 columns (A1:J11), more than the limit of 100 cells");
  const std::string merged = "<sheetData/><mergeCells><mergeCell ref=\"A1:ZZ100000\"/></mergeCells>";
  EXPECT_NE(value_error([&] { only_sheet(write_sheet("bigmerge.xlsx", merged)); }), "<no error>");
  // Overlapping areas are limited by the cells they cover together, not just by the grid.
  std::string repeated = "<sheetData/><mergeCells>";
  for (int i = 0; i < 20; ++i) repeated += "<mergeCell ref=\"A1:J10\"/>";
  EXPECT_NE(value_error([&] { only_sheet(write_sheet("repeated.xlsx", repeated + "</mergeCells>"), small); }),
            "<no error>");
}

// Cells and merged areas without a value (styled ones) widen the grid only while it stays within
// the limits; past them the sheet is measured, and laid out, by its content alone, not by the
// span it declares.
TEST(XlsxWorkbook, EmptyCellsPastTheLimitsAreNotContent) {
  const auto styled_to_the_end = [](const std::string& first_rows, const std::string& after = "") {
    std::string sheet = "<dimension ref=\"A1:AV1048576\"/><sheetData>" + first_rows;
    for (std::uint32_t row = 1'048'574; row <= kMaxRows; ++row) {
      sheet += "<row r=\"" + std::to_string(row) + "\">";
      for (std::uint32_t column = 1; column <= 48; ++column)
        sheet += "<c r=\"" + column_letters(column) + std::to_string(row) + "\" s=\"1\" t=\"n\"></c>";
      sheet += "</row>";
    }
    return sheet + "</sheetData>" + after;
  };
  // Values, an empty shared string, an empty inline string and a formula without a stored
  // result are content; the cells of the last three rows are not.
  const std::string content = "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>0</v></c>"
                              "<c r=\"C1\" t=\"s\"><v>1</v></c><c r=\"E1\" s=\"1\"/></row>"
                              "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t></t></is></c>"
                              "<c r=\"D2\"><f>A1+1</f></c></row>";
  const auto with_strings = [](const std::string& name, const std::string& sheet) {
    return write_workbook(name, WorkbookContent{{{"S", sheet}}, "<si><t>two</t></si><si><t></t></si>", "", false});
  };
  EXPECT_EQ(only_sheet(with_strings("tail.xlsx", styled_to_the_end(content))), (Grid{{"1", "two", "", ""}, {"", "", "", ""}}));
  // Nor is an area without a value; one showing a value is.
  const std::string areas = "<mergeCells><mergeCell ref=\"A3:AV1000000\"/><mergeCell ref=\"A1:A2\"/></mergeCells>";
  EXPECT_EQ(only_sheet(with_strings("areas.xlsx", styled_to_the_end(content, areas))),
            (Grid{{"1", "two", "", ""}, {"1", "", "", ""}}));
  // A sheet of nothing but styled cells shows nothing.
  EXPECT_EQ(only_sheet(write_sheet("styles.xlsx", styled_to_the_end(""))), Grid{});
  // Given out of reading order, an empty cell still replaces an earlier value at its place.
  const std::string replaced = "<row r=\"2\"><c r=\"B2\"><v>2</v></c></row><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                               "<row r=\"2\"><c r=\"B2\" s=\"1\"/></row>";
  EXPECT_EQ(only_sheet(write_sheet("replaced.xlsx", styled_to_the_end(replaced))), (Grid{{"1"}}));
  // Values far apart are still refused by the content they span.
  const std::string corners = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"3000\"><c r=\"XFD3000\"><v>2</v></c></row>";
  EXPECT_NE(value_error([&] { only_sheet(write_sheet("corners.xlsx", styled_to_the_end(corners))); })
                .find("spans 49152000 cells (A1:XFD3000) but holds only 146"),
            std::string::npos);

  // Within the limits the empty cells count, as cells held and as the grid's extent.
  WorkbookLimits small;
  small.max_cells = 100;
  small.sparse_span_floor = 10;
  small.max_span_per_cell = 4;
  const std::string few = "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" s=\"1\"/><c r=\"C1\" s=\"1\"/></row>"
                          "<row r=\"4\"><c r=\"C4\"><v>2</v></c><c r=\"D4\" s=\"1\"/></row>";
  EXPECT_EQ(only_sheet(write_sheet("justified.xlsx", few + "</sheetData>"), small),
            (Grid{{"1", "", "", ""}, {"", "", "", ""}, {"", "", "", ""}, {"", "", "2", ""}}));
  // Past them they do not: a styled J11 would take the grid to 110 cells.
  EXPECT_EQ(only_sheet(write_sheet("past.xlsx", few + "<row r=\"11\"><c r=\"J11\" s=\"1\"/></row></sheetData>"), small),
            (Grid{{"1", "", ""}, {"", "", ""}, {"", "", ""}, {"", "", "2"}}));
}

// A sheet holding a few cells far apart spans a grid of its extent: it is refused by the cells
// it holds before any of that grid is laid out, while a grid its cells fill stays readable.
TEST(XlsxWorkbook, SparseSheetsAreRefusedBeforeTheirGridIsBuilt) {
  const std::string corners = "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                              "<row r=\"3000\"><c r=\"XFD3000\"><v>2</v></c></row></sheetData>";
  const std::string refusal = value_error([&] { only_sheet(write_sheet("corners.xlsx", corners)); });
  EXPECT_NE(refusal.find("corners.xlsx"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("spans 49152000 cells (A1:XFD3000) but holds only 2"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("the limit here is 1000000 cells"), std::string::npos) << refusal;

  WorkbookLimits small;
  small.sparse_span_floor = 10;
  small.max_span_per_cell = 4;
  // 3 cells may span 12 grid cells: A1, B2 and C4 span 12; A1, B2 and D4 span 16.
  const auto cells = [](const std::string& last) {
    return "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"B2\"><v>2</v></c></row>"
           "<row r=\"4\"><c r=\"" + last + "\"><v>3</v></c></row></sheetData>";
  };
  EXPECT_EQ(only_sheet(write_sheet("fits.xlsx", cells("C4")), small).size(), 4u);
  EXPECT_NE(value_error([&] { only_sheet(write_sheet("sparse.xlsx", cells("D4")), small); }).find("limit here is 12 cells"),
            std::string::npos);
  // Rows out of order, and a row given twice, still land in place; the later value stands.
  EXPECT_EQ(only_sheet(write_sheet("shuffled.xlsx", "<sheetData><row r=\"3\"><c r=\"B3\"><v>3</v></c></row>"
                                                    "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"3\">"
                                                    "<c r=\"B3\"><v>5</v></c><c r=\"A3\"><v>4</v></c></row></sheetData>")),
            (Grid{{"1", ""}, {"", ""}, {"4", "5"}}));
  // A cell given twice counts once; the later value stands.
  EXPECT_EQ(only_sheet(write_sheet("twice.xlsx", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>5</v></c>"
                                                 "<c r=\"B1\"><v>2</v></c></row></sheetData>"), small),
            (Grid{{"5", "2"}}));
}

// Merged areas repeat their top-left text in every cell they cover; the repeated text is held to
// a limit before it is copied.
TEST(XlsxWorkbook, MergedCopiesOfLongTextsAreBounded) {
  const std::string text(1000, 'm');
  const std::string sheet = "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + text +
                            "</t></is></c></row></sheetData><mergeCells><mergeCell ref=\"A1:B500\"/></mergeCells>";
  const std::string path = write_sheet("copies.xlsx", sheet);
  WorkbookLimits limits;
  limits.max_text_bytes = 500'000;  // 1000 grid cells x 1000 bytes
  const std::string refusal = value_error([&] { only_sheet(path, limits); });
  EXPECT_NE(refusal.find("copies.xlsx"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("more than the limit of 500000 bytes"), std::string::npos) << refusal;
  limits.max_text_bytes = 1'000'000;
  const Grid grid = only_sheet(path, limits);
  ASSERT_EQ(grid.size(), 500u);
  EXPECT_EQ(grid[499], (std::vector<std::string>{text, text}));
}

// Cells showing one shared string count its length each; the sheet is measured from those
// lengths before any cell's copy of the string is made.
TEST(XlsxWorkbook, RepeatedSharedStringsAreMeasuredBeforeTheyAreCopied) {
  const std::string text(1000, 's');
  WorkbookContent workbook;
  workbook.shared_strings = "<si><t>" + text + "</t></si><si><t>t</t></si>";
  const auto sheet = [&](const std::string& first_cell, const std::string& merges) {
    std::string rows = "<sheetData><row r=\"1\">" + first_cell + "</row>";
    for (int r = 2; r <= 400; ++r)
      rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>0</v></c></row>";
    return rows + "</sheetData>" + merges;
  };
  const std::string shared = "<c r=\"A1\" t=\"s\"><v>0</v></c>";
  struct Case {
    std::string first_cell, merges;
    std::uint64_t limit;
    std::string refusal;  // "" when the sheet is read
  };
  const Case cases[] = {
      {shared, "", 400'000, ""},
      {shared, "", 399'999, "would hold 400000 bytes of cell text, more than the limit of 399999 bytes"},
      // A cell given twice counts as the later value it keeps.
      {shared + "<c r=\"A1\" t=\"s\"><v>1</v></c>", "", 399'001, ""},
      // A merged area repeats the shared string as any other text.
      {shared, "<mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells>", 400'999,
       "would hold at least 401000 bytes of cell text with its merged cells repeated, more than the limit of 400999 bytes"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    workbook.sheets = {{"S", sheet(c.first_cell, c.merges)}};
    const std::string path = testing::write_workbook("repeated" + std::to_string(i) + ".xlsx", workbook);
    WorkbookLimits limits;
    limits.max_text_bytes = c.limit;
    if (c.refusal.empty()) {
      const Grid grid = only_sheet(path, limits);
      ASSERT_EQ(grid.size(), 400u) << i;
      EXPECT_EQ(grid[0][0], i == 2 ? "t" : text) << i;
      EXPECT_EQ(grid[399][0], text) << i;
    } else {
      EXPECT_EQ(value_error([&] { only_sheet(path, limits); }), "Sheet 'S' of '" + path + "' " + c.refusal) << i;
    }
  }
}

TEST(XlsxWorkbook, ChartSheetsHaveNoCells) {
  auto parts = testing::workbook_parts(WorkbookContent{{{"Data", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"},
                                                     {"Chart", ""}},
                                                    "", "", false});
  for (auto& [name, data] : parts)
    if (name == "xl/_rels/workbook.xml.rels") {
      const size_t at = data.find("/worksheet\" Target=\"worksheets/sheet2.xml");
      data.replace(at, 10, "/chartsheet");
    }
  XlsxWorkbook workbook(testing::write_zip("chart.xlsx", parts));
  ASSERT_EQ(workbook.sheets().size(), 2u);
  EXPECT_EQ(workbook.sheets()[1].kind, SheetKind::Chartsheet);
  EXPECT_EQ(workbook.read_sheet(0), (Grid{{"1"}}));
  EXPECT_EQ(workbook.read_sheet(1), Grid{});
}

TEST(XlsxWorkbook, RefusesCorruptWorkbooksWithClearMessages) {
  const auto sheet_error = [](const std::string& name, const std::string& body) {
    return value_error([&] { only_sheet(write_sheet(name, body)); });
  };
  const std::pair<std::string, std::string> cases[] = {
      {"<sheetData><row r=\"1\"><c r=\"A1\"><v>abc</v></c></row></sheetData>", "Cell A1 of sheet 'S'"},
      {"<sheetData><row r=\"1\"><c r=\"B1\" t=\"s\"><v>4</v></c></row></sheetData>", "shared string"},
      {"<sheetData><row r=\"1\"><c r=\"A1\" t=\"b\"><v>yes</v></c></row></sheetData>", "not a boolean"},
      {"<sheetData><row r=\"1\"><c r=\"A1\" t=\"d\"><v>soon</v></c></row></sheetData>", "ISO 8601"},
      {"<sheetData><row r=\"1\"><c r=\"1A\"><v>1</v></c></row></sheetData>", "invalid reference '1A'"},
      {"<sheetData><row r=\"x\"><c><v>1</v></c></row></sheetData>", "invalid number 'x'"},
      {"<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></row></sheetData>", "Malformed XML"},
      {"<sheetData/><mergeCells><mergeCell ref=\"A1:B\"/></mergeCells>", "merged cell range 'A1:B'"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string message = sheet_error("corrupt" + std::to_string(i) + ".xlsx", cases[i].first);
    EXPECT_NE(message.find(cases[i].second), std::string::npos) << cases[i].first << " -> " << message;
  }
}

TEST(XlsxWorkbook, RefusesPackagesThatAreNoWorkbook) {
  const auto open_error = [](const std::string& name, const testing::Parts& parts) {
    return value_error([&] { XlsxWorkbook(testing::write_zip(name, parts)); });
  };
  EXPECT_NE(open_error("noparts.xlsx", {{"hello.txt", "hi"}}).find("has no workbook part"), std::string::npos);
  EXPECT_NE(open_error("docx.xlsx", {{"_rels/.rels",
                                      "<Relationships><Relationship Id=\"r\" Type=\"x/officeDocument\" "
                                      "Target=\"word/document.xml\"/></Relationships>"},
                                     {"word/document.xml", "<w:document xmlns:w=\"urn:w\"/>"}})
                .find("not a workbook"),
            std::string::npos);
  EXPECT_NE(open_error("badxml.xlsx", {{"xl/workbook.xml", "<workbook><sheets>"}}).find("malformed workbook part"),
            std::string::npos);
  auto missing_sheet = testing::workbook_parts(WorkbookContent{{{"S", ""}}, "", "", false});
  std::erase_if(missing_sheet, [](const auto& part) { return part.first == "xl/worksheets/sheet1.xml"; });
  EXPECT_NE(open_error("nosheet.xlsx", missing_sheet).find("is missing"), std::string::npos);
  auto missing_rel = testing::workbook_parts(WorkbookContent{{{"S", ""}}, "", "", false});
  std::erase_if(missing_rel, [](const auto& part) { return part.first == "xl/_rels/workbook.xml.rels"; });
  EXPECT_NE(open_error("norels.xlsx", missing_rel).find("without a sheet part"), std::string::npos);
  // The workbook part found through the content types when the package relationships are missing.
  auto no_root_rels = testing::workbook_parts(WorkbookContent{{{"S", "<sheetData><row><c><v>1</v></c></row></sheetData>"}}, "", "", false});
  std::erase_if(no_root_rels, [](const auto& part) { return part.first == "_rels/.rels"; });
  EXPECT_EQ(XlsxWorkbook(testing::write_zip("noroot.xlsx", no_root_rels)).read_sheet(0), (Grid{{"1"}}));
}

}  // namespace
}  // namespace sorvane::platform::ooxml
