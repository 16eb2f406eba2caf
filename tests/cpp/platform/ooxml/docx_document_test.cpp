/*
 * Builds small Word packages from XML strings and reads them back through two views.
 * read_docx_sections gives sections with headers, paragraphs and tables, while read_docx_content
 * gives nested blocks of cells with notes, links and images written into the text. Several tests
 * send the same package through both, since both must keep the same limits on depth and copied
 * text. The limits are passed in OfficeLimits, which lets a test lower them and reach a refusal
 * with a small file.
 */
#include "platform/ooxml/docx_document.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/ooxml/docx_content.hpp"
#include "platform/ooxml/office_package_builder.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::ooxml {
namespace {

using testing::rel;
using testing::w_cell;
using testing::w_paragraph;
using testing::write_word;

// Runs the action and returns the message of the ValueError it throws. A run without an error
// gives a marker text that matches no searched message, so the caller's check fails; other
// exceptions pass through.
std::string value_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const ValueError& error) {
    return error.what();
  }
  return "<no error>";
}

// Throws instead of reading wrong data when the index is out of range or the block there is a
// table.
const DocxParagraph& paragraph_at(const DocxSection& section, size_t index) {
  return std::get<DocxParagraph>(section.body.at(index));
}

TEST(DocxSections, StyleNamesAreTheNamesAUserSees) {
  const std::string styles =
      std::string("<w:styles ") + testing::kWordNs + ">"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Intense Quote\"/></w:style>"
      "<w:style w:type=\"character\" w:styleId=\"Strong\"><w:name w:val=\"Strong\"/></w:style></w:styles>";
  // One paragraph per case: a built-in name, a custom name, no style, an unknown id, and the id of
  // a character style.
  const std::string body = w_paragraph("a", "Heading1") + w_paragraph("b", "Quote") + w_paragraph("c") +
                           w_paragraph("d", "Unknown") + w_paragraph("e", "Strong");
  const auto sections = read_docx_sections(
      write_word("styles.docx", body, rel("rS", "styles", "styles.xml"), {{"word/styles.xml", styles}}));
  ASSERT_EQ(sections.size(), 1u);
  std::vector<std::string> names;
  // The marker keeps a paragraph without a style name visible in the comparison instead of ending
  // the test.
  for (size_t i = 0; i < 5; ++i) names.push_back(paragraph_at(sections[0], i).style_name.value_or("<null>"));
  // Unknown ids and styles of another type fall back to the default paragraph style.
  EXPECT_EQ(names, (std::vector<std::string>{"Heading 1", "Intense Quote", "Normal", "Normal", "Normal"}));
}

TEST(DocxSections, HeadersAreInheritedUntilASectionDefinesItsOwn) {
  const std::string hdr = std::string("<w:hdr ") + testing::kWordNs + ">";
  // A sectPr inside a paragraph's properties ends the section that this paragraph closes. The body
  // therefore has four sections: s1, s2, the content control closed by the body-level sectPr, and
  // the text after it.
  const std::string body =
      w_paragraph("s1") + "<w:p><w:pPr><w:sectPr/></w:pPr></w:p>" +  // no header defined yet
      w_paragraph("s2") + "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"first\" r:id=\"rB\"/>"
                          "<w:headerReference w:type=\"default\" r:id=\"rA\"/></w:sectPr></w:pPr></w:p>" +
      "<w:sdt><w:sdtContent>" + w_paragraph("in control") + "</w:sdtContent></w:sdt>" +
      "<w:sectPr/>" + w_paragraph("after the last break");
  const auto sections = read_docx_sections(write_word(
      "headers.docx", body, rel("rA", "header", "header1.xml") + rel("rB", "header", "header2.xml"),
      {{"word/header1.xml", hdr + w_paragraph("Default") + "</w:hdr>"}, {"word/header2.xml", hdr + w_paragraph("First") + "</w:hdr>"}}));
  ASSERT_EQ(sections.size(), 4u);
  // Inheritance runs forward only, so a header defined in the second section does not reach back
  // to the first.
  EXPECT_TRUE(sections[0].header.empty());
  ASSERT_EQ(sections[1].header.size(), 1u);
  // The reference of type first comes earlier in the XML, yet the header shown is the one of type
  // default.
  EXPECT_EQ(sections[1].header[0].text, "Default");
  ASSERT_EQ(sections[2].header.size(), 1u);  // linked to the section before
  // The paragraph inside the content control is a plain body block, as if the control were not
  // there.
  EXPECT_EQ(paragraph_at(sections[2], 0).text, "in control");
  EXPECT_EQ(paragraph_at(sections[3], 0).text, "after the last break");
}

TEST(DocxSections, GridViewRepeatsMergedCellsAndFallsBackPerRow) {
  const std::string span2 = "<w:gridSpan w:val=\"2\"/>";
  // Rows one to three share a merged first column. The second column starts as a wide cell, is
  // split into x and y, and is then continued in rows three and four.
  const std::string table =
      "<w:tbl>"
      "<w:tr>" + w_cell("top", "<w:vMerge w:val=\"restart\"/>") + w_cell("wide", span2) + "</w:tr>"
      "<w:tr>" + w_cell("", "<w:vMerge/>") + w_cell("x") + w_cell("y") + "</w:tr>"
      "<w:tr>" + w_cell("", "<w:vMerge/>") + w_cell("", span2 + "<w:vMerge/>") + "</w:tr>"
      "<w:tr>" + w_cell("a") + w_cell("", "<w:vMerge/>") + w_cell("b") + "</w:tr>"
      "</w:tbl>";
  const auto sections = read_docx_sections(write_word("grid.docx", table));
  const auto& rows = std::get<DocxTable>(sections.at(0).body.at(0)).rows;
  ASSERT_EQ(rows.size(), 4u);
  // grid_cells is optional and is read here without a check; it has a value in all four rows
  // because every continued cell has a cell above it.
  EXPECT_EQ(*rows[0].grid_cells, (std::vector<std::string>{"top", "wide", "wide"}));
  EXPECT_EQ(*rows[1].grid_cells, (std::vector<std::string>{"top", "x", "y"}));
  // A continued cell shows the cell it continues, as wide as that one ("x", one column).
  EXPECT_EQ(*rows[2].grid_cells, (std::vector<std::string>{"top", "x"}));
  EXPECT_EQ(*rows[3].grid_cells, (std::vector<std::string>{"a", "x", "b"}));
  // element_cells has one entry per cell element with that cell's own text, so both continued
  // cells are empty here.
  EXPECT_EQ(rows[2].element_cells, (std::vector<std::string>{"", ""}));

  // A continuation in the first row has nothing above it to repeat. The row then has no grid view,
  // and its text can be read only from element_cells.
  const auto orphan = read_docx_sections(write_word("orphan.docx", "<w:tbl><w:tr>" + w_cell("o", "<w:vMerge/>") + "</w:tr></w:tbl>"));
  const auto& orphan_row = std::get<DocxTable>(orphan.at(0).body.at(0)).rows.at(0);
  EXPECT_FALSE(orphan_row.grid_cells.has_value());
  EXPECT_EQ(orphan_row.element_cells, (std::vector<std::string>{"o"}));
}

TEST(DocxSections, RefusesWhatWouldMisreadOrExhaustMemory) {
  std::string deep = w_paragraph("x");
  // Each round wraps the content in one more content control, which gives 300 levels, too deep for
  // either reader.
  for (int i = 0; i < 300; ++i) deep = "<w:sdt><w:sdtContent>" + deep + "</w:sdtContent></w:sdt>";
  EXPECT_NE(value_error([&] { read_docx_sections(write_word("deep.docx", deep)); }).find("nests content too deeply"),
            std::string::npos);
  EXPECT_NE(value_error([&] { read_docx_content(write_word("deep2.docx", deep)); }).find("nests content too deeply"),
            std::string::npos);

  const std::string wide = "<w:tbl><w:tr>" + w_cell("x", "<w:gridSpan w:val=\"99999\"/>") + "</w:tr></w:tbl>";
  EXPECT_NE(value_error([&] { read_docx_sections(write_word("wide.docx", wide)); }).find("wider than"), std::string::npos);

  std::string rows;
  for (int i = 0; i < 30; ++i) rows += "<w:tr>" + w_cell("x", "<w:gridSpan w:val=\"1000\"/>") + "</w:tr>";
  OfficeLimits limits;
  // Thirty rows of 1000 columns make 30,000 grid cells, above this limit, although the XML holds
  // only thirty cell elements.
  limits.max_table_cells = 20'000;
  EXPECT_NE(value_error([&] { read_docx_sections(write_word("many.docx", "<w:tbl>" + rows + "</w:tbl>"), limits); })
                .find("table cells"),
            std::string::npos);

  // The header relationship points at the main document. The target's root element is checked, so
  // the body is not read as its own header.
  const std::string self_header = "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rS\"/></w:sectPr></w:pPr></w:p>";
  EXPECT_NE(value_error([&] { read_docx_sections(write_word("self.docx", self_header, rel("rS", "header", "document.xml"))); })
                .find("is not a 'hdr' part"),
            std::string::npos);
  // No relationship has the id rZ, and the reader refuses the file instead of dropping the footer
  // silently.
  const std::string missing = "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rZ\"/></w:sectPr>";
  EXPECT_NE(value_error([&] { read_docx_sections(write_word("missing.docx", missing)); }).find("missing footer"),
            std::string::npos);
}

// A page laid out as a table of tables: each table comes with the tables of its cells, in
// document order (cell by cell, content controls opened), however deep they nest.
TEST(DocxSections, TablesInsideCellsComeWithTheirTable) {
  // The empty paragraph added after the content appears as an empty string in the cell text and in
  // the reading order checked below.
  const auto cell_with = [](const std::string& content) { return "<w:tc><w:tcPr/>" + content + w_paragraph("") + "</w:tc>"; };
  const std::string deepest = "<w:tbl><w:tr>" + w_cell("deep a") + w_cell("deep b") + "</w:tr></w:tbl>";
  const std::string left = "<w:tbl><w:tr>" + w_cell("L1") + cell_with(deepest) + "</w:tr></w:tbl>";
  const std::string right = "<w:tbl><w:tr>" + w_cell("R1") + w_cell("R2") + "</w:tr></w:tbl>";
  const std::string controlled = "<w:sdt><w:sdtContent>" + right + "</w:sdtContent></w:sdt>";
  const std::string page = "<w:tbl><w:tr>" + cell_with(left) + "<w:tc>" + w_paragraph("own text") + controlled +
                           "</w:tc></w:tr></w:tbl>";
  const auto sections = read_docx_sections(write_word("layout.docx", page));
  ASSERT_EQ(sections.size(), 1u);
  ASSERT_EQ(sections[0].body.size(), 1u);
  const DocxTable& outer = std::get<DocxTable>(sections[0].body[0]);
  // The outer cells show their own paragraphs only.
  EXPECT_EQ(*outer.rows.at(0).grid_cells, (std::vector<std::string>{"", "own text"}));
  // The outer table lists the tables held directly in its cells, left and right. The deepest one
  // belongs to left and is found in that table's own list.
  ASSERT_EQ(outer.nested.size(), 2u);
  EXPECT_EQ(*outer.nested[0].rows.at(0).grid_cells, (std::vector<std::string>{"L1", ""}));
  ASSERT_EQ(outer.nested[0].nested.size(), 1u);
  EXPECT_EQ(*outer.nested[0].nested[0].rows.at(0).grid_cells, (std::vector<std::string>{"deep a", "deep b"}));
  EXPECT_EQ(*outer.nested[1].rows.at(0).grid_cells, (std::vector<std::string>{"R1", "R2"}));
  EXPECT_TRUE(outer.nested[1].nested.empty());
  // What the cells hold, in reading order: each table stands where it is, among the paragraphs.
  const auto items = [](const DocxTable& table) {
    std::vector<std::string> out;
    // An item is either a table, given by its index in the nested list of the same table, or a
    // paragraph.
    for (const auto& item : table.content)
      out.push_back(item.nested_table ? "table " + std::to_string(*item.nested_table) : item.paragraph.text);
    return out;
  };
  // Indexes start again in each table: table 0 here is left, while table 0 in the next check is
  // the deepest table.
  EXPECT_EQ(items(outer), (std::vector<std::string>{"table 0", "", "own text", "table 1"}));
  EXPECT_EQ(items(outer.nested[0]), (std::vector<std::string>{"L1", "table 0", ""}));
  EXPECT_EQ(items(outer.nested[0].nested[0]), (std::vector<std::string>{"deep a", "deep b"}));

  // Nesting tables in tables is held to the same depth as any other nesting.
  std::string tower = w_cell("core");
  // Each round puts the previous cell into a table inside a new cell, so the depth grows through
  // tables alone, without content controls.
  for (int i = 0; i < 300; ++i) tower = "<w:tc><w:tbl><w:tr>" + tower + "</w:tr></w:tbl><w:p/></w:tc>";
  EXPECT_NE(value_error([&] { read_docx_sections(write_word("tower.docx", "<w:tbl><w:tr>" + tower + "</w:tr></w:tbl>")); })
                .find("nests content too deeply"),
            std::string::npos);
}

// A merged cell repeats its text in every grid cell it covers: the copies are counted against
// a limit before the grid is built, in both views of a document.
TEST(DocxSections, MergedCopiesOfLongTextsAreBounded) {
  const std::string text(4000, 't');
  std::string rows;
  // The file stores 10 x 4000 = 40,000 bytes of cell text; only the repeated copies go over the
  // limit, so checking the stored size would not catch them.
  for (int i = 0; i < 10; ++i) rows += "<w:tr>" + w_cell(text, "<w:gridSpan w:val=\"100\"/>") + "</w:tr>";
  const std::string path = write_word("copies.docx", "<w:tbl>" + rows + "</w:tbl>");
  OfficeLimits limits;
  limits.max_table_text_bytes = 1'000'000;  // 10 rows x 100 copies x 4000 bytes = 4 MB
  const std::string refusal = value_error([&] { read_docx_sections(path, limits); });
  // The message names the file as well as the limit, so a user can tell which document was
  // refused.
  EXPECT_NE(refusal.find("copies.docx"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("more than the limit of 1000000 bytes"), std::string::npos) << refusal;
  EXPECT_NE(value_error([&] { read_docx_content(path, {}, limits); }).find("more than the limit of 1000000 bytes"),
            std::string::npos);
  // Without repeating merged cells the reader keeps one copy and stays below the limit.
  EXPECT_EQ(read_docx_content(path, DocxContentOptions{false}, limits).body.size(), 1u);
  // The copies add up to exactly this number, so the check shows that reaching the limit is
  // allowed and only exceeding it is refused.
  limits.max_table_text_bytes = 4'000'000;
  EXPECT_EQ(read_docx_sections(path, limits).size(), 1u);
}

// What a body table's cells hold, for a table that lays out a page: each cell element once (a
// merged cell is not repeated), row by row, as blocks of the body's form; a table held in a cell
// is a block with its own cells; content controls are opened.
TEST(DocxContent, TableCellsHoldTheirContentOnceInReadingOrder) {
  const std::string inner = "<w:tbl><w:tr>" + w_cell("i1") + w_cell("i2") + "</w:tr></w:tbl>";
  // The first cell spans two columns and two rows, so a view that repeated merged cells would show
  // its text four times.
  const std::string merged = "<w:gridSpan w:val=\"2\"/><w:vMerge w:val=\"restart\"/>";
  const std::string continued = "<w:gridSpan w:val=\"2\"/><w:vMerge/>";
  const std::string page =
      "<w:tbl><w:tr>" + w_cell("wide", merged) + "<w:tc>" + w_paragraph("Title", "Heading1") + inner +
      w_paragraph("after") + "</w:tc></w:tr><w:tr>" + w_cell("", continued) + "<w:tc><w:sdt><w:sdtContent>" +
      w_paragraph("controlled") + "</w:sdtContent></w:sdt></w:tc></w:tr></w:tbl>" + w_paragraph("body");
  // Each block as its paragraphs "text/style", joined by "|"; a table block marked as such.
  const auto summary = [](const DocxBlockCells& cells) {
    std::vector<std::string> out;
    for (size_t i = 0; i < cells.blocks.size(); ++i) {
      // blocks and cells run in parallel: the entry at the same index tells whether a block is a
      // table and holds that table's own cells. The at() call throws if the two lists differ in
      // length.
      std::string line = cells.cells.at(i).table ? "table:" : "";
      for (const auto& row : cells.blocks[i])
        for (const auto& cell : row)
          for (const auto& paragraph : cell) line += paragraph.text + "/" + paragraph.style + "|";
      out.push_back(line);
    }
    return out;
  };
  // The option changes how the body repeats merged cells, but the cell contents must come out the
  // same for both values.
  for (const bool duplicate : {true, false}) {
    const DocxContent content = read_docx_content(write_word("cells.docx", page), DocxContentOptions{duplicate});
    ASSERT_EQ(content.body.size(), 2u);
    // body_cells has one entry per body block. The plain paragraph after the table gets an entry
    // too, with the table flag off and no blocks, so indexes match those of body.
    ASSERT_EQ(content.body_cells.size(), 2u);
    EXPECT_FALSE(content.body_cells[1].table);
    EXPECT_TRUE(content.body_cells[1].blocks.empty());
    const DocxBlockCells& cells = content.body_cells[0];
    EXPECT_TRUE(cells.table);
    // The fifth entry is the continued merged cell, whose one paragraph has neither text nor
    // style. It keeps its place but does not repeat the word wide.
    EXPECT_EQ(summary(cells), (std::vector<std::string>{"wide/|", "Title/Heading1|", "table:i1/|i2/|", "after/|", "/|",
                                                        "controlled/|"}));
    // Index 2 is the inner table, the third block in reading order, after wide and the title.
    EXPECT_EQ(summary(cells.cells.at(2)), (std::vector<std::string>{"i1/|", "i2/|"}));
    EXPECT_EQ(cells.cells.at(2).blocks.size(), cells.cells.at(2).cells.size());
  }
}

TEST(DocxContent, NotesAreNumberedByPositionAndMarkersPlacedInRuns) {
  // The two separator notes come first in the part but are not counted, so id 2 is the first note
  // and id 5 the second.
  const std::string notes = std::string("<w:footnotes ") + testing::kWordNs + ">"
                            "<w:footnote w:type=\"separator\" w:id=\"0\"><w:p/></w:footnote>"
                            "<w:footnote w:type=\"continuationSeparator\" w:id=\"1\"><w:p/></w:footnote>"
                            "<w:footnote w:id=\"2\">" + w_paragraph("first") + w_paragraph("more") + "</w:footnote>"
                            "<w:footnote w:id=\"5\">" + w_paragraph("second") + "</w:footnote></w:footnotes>";
  // The paragraph refers to id 5 before id 2 and also to id 77, which no note has. The picture
  // appears twice, in the Choice and Fallback branches of the same alternate content.
  const std::string body =
      "<w:p><w:r><w:t>a</w:t><w:footnoteReference w:id=\"5\"/><w:footnoteReference w:id=\"2\"/>"
      "<w:footnoteReference w:id=\"77\"/></w:r>"
      "<w:hyperlink r:id=\"rL\"><w:r><w:t>site</w:t></w:r></w:hyperlink>"
      "<w:hyperlink w:anchor=\"bookmark\"><w:r><w:t> inner</w:t></w:r></w:hyperlink>"
      "<w:r><mc:AlternateContent xmlns:mc=\"urn:mc\"><mc:Choice><w:drawing><a:blip xmlns:a=\"urn:a\" r:embed=\"rI\"/></w:drawing>"
      "</mc:Choice><mc:Fallback><w:pict><v:imagedata xmlns:v=\"urn:v\" r:id=\"rI\"/></w:pict></mc:Fallback></mc:AlternateContent></w:r>"
      "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>";
  const DocxContent content = read_docx_content(write_word(
      "notes.docx", body,
      rel("rF", "footnotes", "footnotes.xml") + rel("rL", "hyperlink", "https://e.org/?a=1&amp;b=2", true) +
          rel("rI", "image", "media/pic.png"),
      {{"word/footnotes.xml", notes}, {"word/media/pic.png", "PNGDATA"}}));
  ASSERT_EQ(content.body.size(), 1u);
  // Id 5 gives footnote2 although it is referred to first, and id 77 leaves no marker. Each marker
  // has four dashes on both sides, hence eight between neighbours. The link with only an anchor
  // becomes plain text, the picture is placed once, and the deleted run is left out.
  EXPECT_EQ(content.body[0][0][0][0].text,
            "a----footnote2--------footnote1----<a href=\"https://e.org/?a=1&b=2\">site</a> inner----media/pic.png----");
  ASSERT_EQ(content.footnotes.size(), 2u);
  // A note is a list with one string per paragraph.
  EXPECT_EQ(content.footnotes[0], (std::vector<std::string>{"first", "more"}));
  ASSERT_EQ(content.images.size(), 1u);
  // The pair holds the file name without its folder, and the bytes of the part.
  EXPECT_EQ(content.images[0], (std::pair<std::string, std::string>{"pic.png", "PNGDATA"}));
}

TEST(DocxContent, MergedCellsAreRepeatedOrLeftEmpty) {
  const std::string table = "<w:tbl><w:tr>" + w_cell("m", "<w:gridSpan w:val=\"2\"/><w:vMerge w:val=\"restart\"/>") +
                            w_cell("c") + "</w:tr><w:tr>" + w_cell("", "<w:gridSpan w:val=\"2\"/><w:vMerge/>") +
                            w_cell("d") + "</w:tr></w:tbl>";
  const std::string path = write_word("merge.docx", table);
  const auto texts = [](const DocxContent& content) {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : content.body.at(0)) {
      out.emplace_back();
      for (const auto& cell : row) out.back().push_back(cell.empty() ? "<none>" : cell[0].text);
    }
    return out;
  };
  EXPECT_EQ(texts(read_docx_content(path)), (std::vector<std::vector<std::string>>{{"m", "m", "c"}, {"m", "m", "d"}}));
  // Without repetition the text stays in the top left position. The other three covered positions
  // still hold an empty paragraph, so c and d stay in the third column for both settings.
  EXPECT_EQ(texts(read_docx_content(path, DocxContentOptions{false})),
            (std::vector<std::vector<std::string>>{{"m", "", "c"}, {"", "", "d"}}));
}

}  // namespace
}  // namespace sorvane::platform::ooxml
