/*
 * Checks which arrangements of text read_tabula_tables reports as a table when no lines are drawn,
 * and which it must leave alone. The tests place glyphs at chosen positions, run the reader and
 * compare the JSON it returns, with texts() reducing a table to rows of strings. The first tests
 * use glyphs of one width; the later ones use set(), which gives glyphs a font and the widths that
 * go with it. Layouts that resemble tables, such as contents pages or code, are paired with real
 * tables that look much like them, so a change to one rule has to satisfy both sides.
 */
#include "platform/pdf_tables/tabula_extractor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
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

// Steps through bytes, so the text must be ASCII; a longer UTF-8 character would be split into
// several glyphs.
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
    // A gap shows as "<0>", which keeps it apart from a real cell whose text is empty.
    for (const Json& cell : row) out.back().push_back(is_placeholder_cell(cell) ? "<0>" : cell["text"].get<std::string>());
  }
  return out;
}

TEST(TabulaExtractor, PlaceholderCellsAreRecognisedExactly) {
  EXPECT_TRUE(is_placeholder_cell(placeholder_cell()));
  EXPECT_EQ(placeholder_cell().dump(), R"({"top":0.0,"left":0.0,"width":0.0,"height":0.0,"text":""})");
  // Equal values are not enough. The refused forms have an integer 0 for 0.0, a negative zero,
  // another key order, a space as text, an extra key, a missing key and a different JSON type.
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
  // The box hugs the three rows and leaves out the title and the closing line. The last row starts
  // at 136 and is 10 high, so bottom is 146; "Shelf" starts at 330 with five glyphs of 5, so right
  // is 355.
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
  // The space is a glyph too, so "Red apples" runs unbroken from 50 to 100, and the next column
  // starts only after a gap of 100.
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
    // This has the outline of a table: 38 glyphs of 5 end the left text at 240, and the right one
    // starts at 300 on the same six lines. Alignment and a clear gap must therefore not be enough
    // to make a table.
    write(page, "the river runs past the old stone mill", 50, 100 + line * 14);
    write(page, "and the meadow lies quiet in the sun", 300, 100 + line * 14);
  }
  EXPECT_TRUE(read_tabula_tables(page).empty());
}

}  // namespace
}  // namespace sorvane::platform::pdf_tables

namespace sorvane::platform::pdf_tables {
namespace {

// Fonts of the pages below: Helvetica is proportional (narrow "i", wide "m"), Courier and the
// unnamed "F3" are fixed-pitch (every glyph 6 wide).
enum Font : uint32_t { HELVETICA, COURIER, UNNAMED_FIXED };

double advance(char c, uint32_t font) {
  if (font != HELVETICA) return 6;
  if (std::string_view("ilIjtfr.,:;!|' ").find(c) != std::string_view::npos) return 2.5;
  if (std::string_view("mwMW").find(c) != std::string_view::npos) return 8;
  return 5;
}

// Text in a font at (x, top), one glyph per character (UTF-8), each as wide as the font makes it.
// With `glyph_codes`, each "(cid:N)" is one glyph that the PDF maps to no character, as the
// layout reads it.
void set(Page& page, const std::string& text, double x, double top, uint32_t font = HELVETICA,
         bool glyph_codes = false) {
  std::vector<std::string> characters;
  for (size_t i = 0; i < text.size(); ++i) {
    // The whole code becomes one entry, and setting i to the closing bracket lets the loop's own
    // increment step past it.
    if (glyph_codes && text.compare(i, 5, "(cid:") == 0) {
      const size_t end = text.find(')', i);
      characters.push_back(text.substr(i, end + 1 - i));
      i = end;
      continue;
    }
    const char c = text[i];
    // Bytes of the form 10xxxxxx continue a UTF-8 character and join the current entry; others
    // start a new one. The three bytes E2 80 A6 thus make a single ellipsis glyph.
    if (characters.empty() || (static_cast<unsigned char>(c) & 0xC0) != 0x80) characters.emplace_back();
    characters.back() += c;
  }
  for (const std::string& character : characters) {
    PageObject o = glyph(character, x, top);
    // The width depends on the first byte alone, so in Helvetica an entry such as "(cid:16)" is
    // one glyph 5 wide, like an ordinary letter. It replaces the fixed width that glyph() has set.
    o.x1 = x + advance(character[0], font);
    o.width = o.x1 - o.x0;
    o.font = font;
    page.objects.push_back(o);
    x = o.x1;
  }
}

Page manual_page() {
  Page page;
  page.width = page.height = 600;
  // A glyph's font is an index into this list, so the order must match the Font enum.
  page.font_names = {"Helvetica", "Courier", "F3"};
  return page;
}

TEST(TabulaExtractor, ContentsCodeAndSingleColumnsAreNoTables) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::pair<std::string, double>>> lines;  // chunks (text, x) per line
    uint32_t font;
    bool glyph_codes = false;
  };
  // Each case copies a trait that looks like columns. Page numbers in contents may repeat (1, 2,
  // 7, 7, 12) and are aligned on the right: "12" starts at 435 and "7" at 440, and both end at
  // 445. Roman pages may come before arabic ones that start again at 1. The name "F3" says nothing
  // about pitch, but its glyphs are all 6 wide.
  const std::vector<Case> cases = {
      {"solid leaders",
       {{{"1", 50}, {"Getting started...........3", 90}},
        {{"1.1", 50}, {"Installing................3", 90}},
        {{"2", 50}, {"Configuration.............6", 90}}},
       HELVETICA},
      {"spaced leaders",
       {{{"Setup . . . .", 50}, {"3", 300}}, {{"Install . . . .", 50}, {"3", 300}}, {{"Tuning . . . .", 50}, {"6", 300}}},
       HELVETICA},
      {"leaders drawn apart",
       {{{"Getting started", 50}, {".", 150}, {".", 170}, {".", 190}, {".", 210}, {"3", 300}},
        {{"Installing", 50}, {".", 150}, {".", 170}, {".", 190}, {".", 210}, {"3", 300}}},
       HELVETICA},
      {"ellipsis and middle-dot leaders",
       {{{"Index", 50}, {"\xE2\x80\xA6\xE2\x80\xA6", 150}, {"12", 300}},
        {{"Glossary", 50}, {"\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7", 150}, {"14", 300}}},
       HELVETICA},
      {"code named fixed-pitch",
       {{{"def load(path):", 60}, {"# open it", 250}},
        {{"data = read(path)", 84}, {"# whole", 250}},
        {{"return parse(data)", 84}, {"# on", 250}}},
       COURIER},
      {"code in an unnamed fixed-pitch font",
       {{{"port", 60}, {"= 8080", 160}}, {{"host", 60}, {"= example.org", 160}}, {{"timeout", 60}, {"= 30 with limit", 160}}},
       UNNAMED_FIXED},
      {"one column",  // the middle line's column swallows both columns of the others
       {{{"Step one", 50}, {"done", 200}}, {{"A longer line that runs right across the page", 50}}, {{"Step two", 50}, {"done", 200}}},
       HELVETICA},
      {"entries of a reference manual",  // a term, its kind at the margin, a description below
       {{{"struct sha_ctx", 50}, {"[Context struct]", 380}},
        {{"The state of a hash.", 70}},
        {{"SHA_DIGEST_SIZE", 50}, {"[Constant]", 400}},
        {{"SHA_BLOCK_SIZE", 50}, {"[Constant]", 400}},
        {{"void sha_init (struct sha ctx *ctx)", 50}, {"[Function]", 400}},
        {{"Initializes the state.", 70}},
        {{"SHA_UPDATE (ctx, length, data)", 50}, {"[Macro]", 410}}},
       HELVETICA},
      {"contents without leaders",
       {{{"1", 50}, {"Getting started", 90}, {"1", 440}}, {{"1.1", 50}, {"Installing", 90}, {"2", 440}},
        {{"2", 50}, {"Configuration", 90}, {"7", 440}}, {{"2.1", 50}, {"The settings file", 90}, {"7", 440}},
        {{"3", 50}, {"Troubleshooting", 90}, {"12", 435}}},
       HELVETICA},
      {"contents with roman pages before arabic ones",
       {{{"Preface", 90}, {"v", 440}}, {{"Conventions", 90}, {"xiv", 435}}, {{"1", 50}, {"Getting started", 90}, {"1", 440}},
        {{"2", 50}, {"Configuration", 90}, {"7", 440}}},
       HELVETICA},
      {"display equations with unmapped glyphs",
       {{{"s = (cid:16) (cid:17) n a", 150}, {"(1)", 440}},
        {{"t = (cid:18) (cid:16) n b", 150}, {"(2)", 440}},
        {{"u = (cid:17) (cid:19) a b", 150}, {"(3)", 440}}},
       HELVETICA, true},
  };
  for (const Case& c : cases) {
    Page page = manual_page();
    double top = 100;
    for (const auto& line : c.lines) {
      for (const auto& [text, x] : line) set(page, text, x, top, c.font, c.glyph_codes);
      top += 14;
    }
    const Json found = read_tabula_tables(page);
    // EXPECT lets the remaining cases run after a failure, and the dump shows what was wrongly
    // taken for a table.
    EXPECT_TRUE(found.empty()) << c.name << ": " << found.dump();
  }
}

TEST(TabulaExtractor, TablesWithCodeCellsOrShortEllipsesStayTables) {
  Page page = manual_page();
  // Two near misses in one table: the names under the heading are in a fixed-pitch font while the
  // other columns are not, and "1...9" has three dots within a cell, not a run leading to a page
  // number.
  const std::vector<std::vector<std::string>> rows = {
      {"Option", "Default", "Range"}, {"retries", "3", "1...9"}, {"timeout", "30 s", "1...600"}};
  double top = 100;
  for (size_t r = 0; r < rows.size(); ++r) {
    // Option names in Courier, the rest in Helvetica: a table, though its first column is code.
    set(page, rows[r][0], 50, top, r == 0 ? HELVETICA : COURIER);
    set(page, rows[r][1], 160, top);
    set(page, rows[r][2], 250, top);
    top += 16;
  }
  const Json tables = read_tabula_tables(page);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(texts(tables[0]), rows);
}

TEST(TabulaExtractor, TablesResemblingEntriesContentsOrEquationsStayTables) {
  using Rows = std::vector<std::vector<std::string>>;
  // Counterparts of the refused layouts, each lacking one trait. Pages 1, 2, 1 fall back, where
  // contents only rise or repeat. "mix", "dim" and "civil" use roman digits but are words. The
  // bracketed labels here are longer than "[Context struct]", or share their cell with other text.
  // "(cid:16)" is set without glyph_codes, so it is eight typed glyphs instead of one unmapped
  // glyph.
  const std::vector<std::pair<const char*, Rows>> cases = {
      {"short labels without brackets", {{"ACCEPT", "Yes"}, {"ACCESS", "Yes (C/S)"}, {"ALPHABET", "No"}}},
      {"a heading row over growing numbers", {{"Stage", "Day"}, {"Sowing", "1"}, {"Thinning", "12"}, {"Harvest", "40"}}},
      {"numbers that do not grow", {{"ABS", "1"}, {"ANNUITY", "2"}, {"ACOS", "1"}}},
      {"numbers without titles", {{"1.1", "3"}, {"1.2", "4"}, {"1.3", "9"}}},
      {"words of roman letters", {{"Colour", "mix"}, {"Light", "dim"}, {"Manner", "civil"}}},
      {"a bracketed label of many words", {{"retries", "[counted from the first]"}, {"timeout", "[in seconds per answer]"}}},
      {"brackets inside a cell", {{"--trace", "show details? [no]"}, {"--sym", "show names [yes]"}}},
      {"glyph codes typed out", {{"(cid:16)", "minus"}, {"(cid:17)", "plus"}}},
  };
  for (const auto& [name, rows] : cases) {
    Page page = manual_page();
    double top = 100;
    for (const auto& row : rows) {
      set(page, row[0], 50, top);
      set(page, row[1], 250, top);
      top += 16;
    }
    const Json tables = read_tabula_tables(page);
    // The count must hold before tables[0] is read; a failure here returns from the test, so later
    // cases do not run.
    ASSERT_EQ(tables.size(), 1u) << name;
    EXPECT_EQ(texts(tables[0]), rows) << name;
  }
}

}  // namespace
}  // namespace sorvane::platform::pdf_tables
