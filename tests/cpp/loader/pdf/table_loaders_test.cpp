// The inner steps of the PDF table loaders, and the merge on native elements.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/pdf_tables/tabula_extractor.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/loader/pdf/pdf_plumber_loader.hpp"
#include "sorvane/loader/pdf/tabula_loader.hpp"
#include "sorvane/loader/pdf/text_inject_pdf_plumber_loader.hpp"

namespace sorvane::loader::pdf {
namespace {

namespace tables = platform::pdf_tables;

const model::ElementMetadata BASE("doc.pdf", "pdf", "2024-01-01 00:00:00");

// Starts from a placeholder so that the cell has the same keys, then changes top and text. The
// stream tests rely on the result no longer counting as a placeholder.
Json cell(const std::string& text) {
  Json c = tables::placeholder_cell();
  c["top"] = 1.0;
  c["text"] = text;
  return c;
}

Json tabula_table(const std::string& method, Json data, double left = 10.5, double right = 11.5) {
  return Json{{"extraction_method", method}, {"top", 2.5},  {"left", left}, {"width", 1.0}, {"height", 1.0},
              {"right", right},              {"bottom", 10.49}, {"data", std::move(data)}};
}

TEST(TabulaLoaderSteps, StreamPlaceholdersAreTakenOutOfTheirRows) {
  const Json gap = tables::placeholder_cell();
  const Json data = Json::array({Json::array({cell("A"), gap, cell("B")}), Json::array({cell("x"), cell("y"), cell("z")})});
  const auto stream = TabulaLoader().extract_table_elements(Json::array({tabula_table("stream", data)}), BASE, 3);
  ASSERT_EQ(stream.size(), 1u);
  const Json& metadata = stream[0].metadata.model_dump();
  // Removing the placeholder moves B one column to the left, and the shorter row is then filled up
  // with an empty text so that all rows have three columns.
  EXPECT_EQ(metadata["raw_table"], Json::parse(R"([["A","B",""],["x","y","z"]])"));
  EXPECT_EQ(metadata["coordinates"], Json::parse("[10, 12, 10, 2]"));
  EXPECT_EQ(metadata["page_number"], 3);
  EXPECT_FALSE(metadata.contains("layout_width"));
  EXPECT_EQ(stream[0].structure, "table");
  // The same data as a lattice table keeps the placeholder as an empty text, so B stays in the
  // third column.
  const auto lattice = TabulaLoader().extract_table_elements(Json::array({tabula_table("lattice", data)}), BASE, 3);
  EXPECT_EQ(lattice[0].metadata.model_dump()["raw_table"], Json::parse(R"([["A","","B"],["x","y","z"]])"));
}

TEST(TabulaLoaderSteps, BlankTablesGiveNothingAndBadTablesRaise) {
  const Json gap = tables::placeholder_cell();
  const Json only_gaps = Json::array({Json::array({gap, gap})});
  EXPECT_TRUE(TabulaLoader().extract_table_elements(Json::array({tabula_table("stream", only_gaps)}), BASE, 1).empty());
  const Json blanks = Json::array({Json::array({cell(" "), cell("")})});
  // Cells holding only white space count as blank, so a table made of nothing else gives no
  // element, just like a stream table whose rows are emptied by removing the placeholders.
  EXPECT_TRUE(TabulaLoader().extract_table_elements(Json::array({tabula_table("lattice", blanks)}), BASE, 1).empty());
  Json missing = tabula_table("lattice", blanks);
  // The cells are blank, so this table would otherwise give an empty list. The KeyError shows that
  // a missing edge is reported even for a table with no text.
  missing.erase("bottom");
  EXPECT_THROW(TabulaLoader().extract_table_elements(Json::array({missing}), BASE, 1), KeyError);
  const Json no_text = Json::array({Json::array({Json{{"top", 1.0}}})});
  EXPECT_THROW(TabulaLoader::_dict_to_table(tabula_table("lattice", no_text)), KeyError);
  // Cell texts are kept as they are: surrounding blanks and line breaks stay.
  const Json kept = Json::array({Json::array({cell(" a\rb ")})});
  EXPECT_EQ(TabulaLoader::_dict_to_table(tabula_table("lattice", kept)), (Table{{" a\rb "}}));
}

// A loader opened to a host that claims every step: the host's adapters below stand in for a
// subclass's replacements, and a step without one runs ours.
template <class Loader>
struct Opened : Loader {
  Opened() {
    // The probe belongs to the loader type, not to this object, so it stays installed after the
    // object is gone. It says yes to each step name; which steps are really replaced depends on
    // the adapters a test installs.
    common::step_probe<Loader> = [](const Loader&, const char*) { return true; };
    // The explicit this is needed because the base class depends on the template parameter, so the
    // name would not be looked up there otherwise.
    this->open_steps_to_host();
  }
};

// A replaced table step gets each table as the page step has prepared it (a stream table
// without its placeholder cells) and its grid is the one kept.
TEST(TabulaLoaderSteps, AReplacedTableStepBuildsTheGrids) {
  // Static so that the adapter's lambda can write to it without a capture.
  static std::vector<size_t> widths;
  common::step_adapter<&TabulaLoader::dict_to_table> = [](const TabulaLoader&, common::StepAnswer<Table>& answer,
                                                          const Json& table) {
    widths.push_back(table.at("data").at(0).size());
    Table grid = TabulaLoader::_dict_to_table(table);
    // Turning the row round marks the grid, so the checks below can tell the adapter's grid from
    // the one the loader would build itself.
    for (auto& row : grid) std::reverse(row.begin(), row.end());
    answer.emplace(std::move(grid));
    return true;
  };
  const Json gap = tables::placeholder_cell();
  const Json data = Json::array({Json::array({cell("a"), gap, cell("b")})});
  const Opened<TabulaLoader> steps;
  const auto stream = steps.extract_table_elements(Json::array({tabula_table("stream", data)}), BASE, 1);
  const auto lattice = steps.extract_table_elements(Json::array({tabula_table("lattice", data)}), BASE, 1);
  // The adapter is shared by the whole test program, so it is removed before the checks; left in
  // place it would reverse the tables of later tests that open this loader.
  common::step_adapter<&TabulaLoader::dict_to_table> = nullptr;
  // The stream table reaches the step with two cells because its placeholder is already gone; the
  // lattice table still has three.
  EXPECT_EQ(widths, (std::vector<size_t>{2, 3}));
  EXPECT_EQ(stream.at(0).metadata.find("raw_table")->dump(), R"([["b","a"]])");
  EXPECT_EQ(lattice.at(0).metadata.find("raw_table")->dump(), R"([["b","","a"]])");
}

// With every step opened to the host (and the inside test answered by ours through the host),
// load takes the step-by-step road and gives what the pooled road gives.
TEST(TextInjectSteps, TheStepwiseRoadAgreesWithThePooledOne) {
  static int inside_tests = 0;
  common::step_adapter<&TextInjectPDFPlumberLoader::is_element_inside_box> =
      [](const TextInjectPDFPlumberLoader& self, common::StepAnswer<bool>& answer, const Json& element,
         const std::vector<int64_t>& box) {
        ++inside_tests;
        // Asks for the very step this adapter replaces. The call has to reach the built-in test,
        // since coming back to the adapter would recurse without end.
        answer.emplace(self.is_element_inside_box(element, box));
        return true;
      };
  for (const char* name : {"d.pdf", "office_table.pdf", "b2.pdf"}) {
    const std::string path = std::string(SORVANE_FIXTURES) + "/pdf/" + name;
    // Reset for each file so that the count checked at the end of the loop cannot come from an
    // earlier one.
    inside_tests = 0;
    Opened<TextInjectPDFPlumberLoader> stepwise;
    const Json expected = TextInjectPDFPlumberLoader().load(path, Json(), Json::object());
    const Json actual = stepwise.load(path, Json(), Json::object());
    // Must stop the test on a mismatch, since the loop below indexes both results by the size of
    // the expected one.
    ASSERT_EQ(expected.size(), actual.size()) << name;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(expected[i]["text"], actual[i]["text"]) << name;
      EXPECT_EQ(expected[i]["metadata"]["raw_table"], actual[i]["metadata"]["raw_table"]) << name;
      EXPECT_EQ(expected[i]["metadata"]["coordinates"], actual[i]["metadata"]["coordinates"]) << name;
    }
    // Proves that the opened loader did ask the adapter. Without this check the test would also
    // pass if both loaders took the pooled road and agreed trivially.
    EXPECT_GT(inside_tests, 0) << name;
  }
  common::step_adapter<&TextInjectPDFPlumberLoader::is_element_inside_box> = nullptr;
}

// A replaced cleaning that answers more tables than grids is refused by its name.
TEST(PlumberLoaderSteps, ACleaningAnswerOfUnequalListsIsRefused) {
  common::step_adapter<&PDFPlumberLoader::filter_table> =
      [](const PDFPlumberLoader&, common::StepAnswer<std::pair<std::vector<Table>, std::vector<tables::Table>>>& answer,
         const std::vector<tables::Grid>&, const std::vector<tables::Table>&) {
        // One grid with the single cell "a" is paired with an empty list of tables, so the two
        // lists cannot be matched by position.
        answer.emplace(std::vector<Table>{{{"a"}}}, std::vector<tables::Table>{});
        return true;
      };
  const std::string path = std::string(SORVANE_FIXTURES) + "/pdf/b.pdf";
  try {
    Opened<PDFPlumberLoader>().load(path, Json(), Json::object());
    // Reached only if load returns normally, which would mean that the unequal lists were
    // accepted.
    ADD_FAILURE() << "a lying answer was taken";
  } catch (const ValueError& error) {
    // The message has to contain the step's name with its leading underscore, so that whoever
    // replaced the step can see which answer was wrong.
    EXPECT_NE(std::string(error.what()).find("_filter_table"), std::string::npos) << error.what();
  }
  common::step_adapter<&PDFPlumberLoader::filter_table> = nullptr;
}

TEST(PlumberLoaderSteps, OnlyRectanglesOfAtLeastOneByOneAreRejected) {
  struct Case {
    tables::PageObject::Type type;
    double width, height;
    bool stays;
  };
  // Both sides must reach 1 for a rectangle to be rejected, and 1 itself counts. A rectangle of
  // 0.5 x 300 is thin enough to act as a ruling line and stays, as do lines, curves and characters
  // of any size.
  for (const Case& c : std::vector<Case>{{tables::PageObject::Type::Rect, 1, 1, false},
                                         {tables::PageObject::Type::Rect, 300, 2, false},
                                         {tables::PageObject::Type::Rect, 0.5, 300, true},
                                         {tables::PageObject::Type::Rect, 300, 0.5, true},
                                         {tables::PageObject::Type::Line, 300, 300, true},
                                         {tables::PageObject::Type::Curve, 300, 300, true},
                                         {tables::PageObject::Type::Char, 5, 10, true}}) {
    tables::PageObject o;
    o.type = c.type;
    o.width = c.width;
    o.height = c.height;
    EXPECT_EQ(PDFPlumberLoader().reject_2d_rects(o), c.stays) << c.width << "x" << c.height;
  }
}

TEST(PlumberLoaderSteps, GridsAreCleanedTrimmedAndPairedWithTheirTables) {
  const std::vector<tables::Grid> grids = {
      {{"a\nb", std::nullopt, ""}, {"", "", ""}, {"c\n\nd", " x ", ""}},
      {{"", std::nullopt}, {" ", ""}},
  };
  // Only the boxes are filled in, because they are enough to tell which table was kept.
  std::vector<tables::Table> found(2);
  found[0].bbox = {1, 2, 3, 4};
  found[1].bbox = {5, 6, 7, 8};
  const auto [kept_grids, kept_tables] = PDFPlumberLoader().filter_table(grids, found);
  ASSERT_EQ(kept_grids.size(), 1u);
  // Each line break becomes one space, so the two in "c\n\nd" give two. The blank middle row and
  // the blank third column are dropped. The second column stays because of " x ", whose blanks are
  // kept, and its missing cell turns into an empty text.
  EXPECT_EQ(kept_grids[0], (Table{{"a b", ""}, {"c  d", " x "}}));
  ASSERT_EQ(kept_tables.size(), 1u);
  // The second grid holds nothing but blanks and goes together with its table. Dropping only one
  // of them would pair later grids with the wrong boxes.
  EXPECT_EQ(kept_tables[0].bbox, found[0].bbox);
}

// Word coordinates are left, right, bottom, top, while the table and cell boxes below are left,
// top, right, bottom. Mixing up the two orders when adding a case puts the word in another place.
Json word(const std::string& text, int64_t size, int64_t page, Json coordinates) {
  return Json{{"text", text},
              {"structure", "uncategorized"},
              {"metadata", Json{{"font_size", size}, {"page_number", page}, {"coordinates", std::move(coordinates)}}}};
}

// A 2 x 2 table at x 0..200, y 0..100: cells listed A (top left), B (bottom left), C (top
// right), D (bottom right).
tables::Table two_by_two() {
  tables::Table t;
  t.bbox = {0, 0, 200, 100};
  t.cells = {{0, 0, 100, 50}, {0, 50, 100, 100}, {100, 0, 200, 50}, {100, 50, 200, 100}};
  // Rows hold indexes into the cell list. The cells are listed column by column, so the first row
  // is cells 0 and 2; filling the grid in plain cell order would swap B and C.
  t.rows = {{0, 2}, {1, 3}};
  return t;
}

TEST(TextInjectSteps, WordsLandInTheirCellsGridPositions) {
  const tables::Grid grid = {{"old", "old"}, {"old", "old"}};
  const Json words = Json::array({
      word("a", 10, 1, Json::array({10, 20, 20, 10})),      // A
      word("d1", 10, 1, Json::array({110, 120, 60, 55})),   // D
      word("c", 10, 1, Json::array({100, 200, 50, 0})),     // exactly cell C: inside
      word("d2", 10, 1, Json::array({130, 140, 60, 55})),   // D again
      word("b", 10, 1, Json::array({10, 20, 60, 55})),      // B
      word("out", 10, 1, Json::array({195, 215, 20, 10})),  // lies mostly right of the table
      word("page2", 10, 2, Json::array({10, 20, 20, 10})),  // another page
  });
  const auto [filled, remaining] = TextInjectPDFPlumberLoader::_inject_text_to_table(grid, two_by_two(), words, 1);
  // Both words of D are joined with a space in the order of the pool, although another word stands
  // between them. The old texts are replaced, not extended.
  EXPECT_EQ(filled, (tables::Grid{{"a", "c"}, {"b", "d1 d2"}}));
  // Words that were not placed keep their order. "out" spans x 195 to 215 and has only 5 of its 20
  // units inside the table.
  ASSERT_EQ(remaining.size(), 2u);
  EXPECT_EQ(remaining[0]["text"], "out");
  EXPECT_EQ(remaining[1]["text"], "page2");
}

TEST(TextInjectSteps, AWordGoesToTheCellHoldingMostOfIt) {
  struct Case {
    const char* name;
    Json coordinates;
    tables::Grid filled;  // empty: the word stays in the pool
  };
  const tables::Grid empty = {{"", ""}, {"", ""}};
  // The share decides. A word at x 90 to 120 has 10 units in the left cell and 20 in the right
  // one, so it goes right; at 90 to 110 the shares are equal and the first cell wins. At 190 to
  // 210 exactly half lies in the table, which is not enough to be taken.
  const std::vector<Case> cases = {
      {"pokes one unit over the table's top", Json::array({10, 40, 12, -1}), {{"w", ""}, {"", ""}}},
      {"pokes one unit over its cell into the cell above", Json::array({10, 40, 61, 49}), {{"", ""}, {"w", ""}}},
      {"overflows its cell into the right one", Json::array({120, 180, 60, 55}), {{"", ""}, {"", "w"}}},
      {"lies mostly in the right cell", Json::array({90, 120, 20, 10}), {{"", "w"}, {"", ""}}},
      {"lies half in each cell: the first cell", Json::array({90, 110, 20, 10}), {{"w", ""}, {"", ""}}},
      {"a point on the border of two cells", Json::array({100, 100, 25, 25}), {{"w", ""}, {"", ""}}},
      {"a line of no height", Json::array({10, 40, 70, 70}), {{"", ""}, {"w", ""}}},
      {"half outside the table", Json::array({190, 210, 20, 10}), {}},
      {"mostly under the table", Json::array({10, 40, 108, 96}), {}},
      {"a box turned inside out", Json::array({40, 10, 20, 10}), {}},
  };
  for (const Case& c : cases) {
    const Json words = Json::array({word("w", 10, 1, c.coordinates)});
    const auto [filled, remaining] = TextInjectPDFPlumberLoader::_inject_text_to_table(empty, two_by_two(), words, 1);
    // An empty expectation stands for a word that is not placed: the grid must then come back
    // unchanged and the word must still be in the pool.
    EXPECT_EQ(filled, c.filled.empty() ? empty : c.filled) << c.name;
    EXPECT_EQ(remaining.size(), c.filled.empty() ? 1u : 0u) << c.name;
  }
  // Inside the table's outline but in no cell (the table lacks its bottom right cell): the word
  // stays for the tables that follow.
  tables::Table notched = two_by_two();
  // Removes the last cell, index 3, so the row entry that pointed to it has to become empty as
  // well; otherwise it would refer to a cell that no longer exists.
  notched.cells.pop_back();
  notched.rows = {{0, 2}, {1, std::nullopt}};
  const Json words = Json::array({word("w", 10, 1, Json::array({150, 160, 80, 70}))});
  const auto [filled, remaining] =
      TextInjectPDFPlumberLoader::_inject_text_to_table({{"", ""}, {"", std::nullopt}}, notched, words, 1);
  EXPECT_EQ(filled, (tables::Grid{{"", ""}, {"", std::nullopt}}));
  EXPECT_EQ(remaining.size(), 1u);
}

TEST(TextInjectSteps, SpannedPositionsStayEmptyAndMismatchesRaise) {
  tables::Table spanning;
  spanning.bbox = {0, 0, 200, 100};
  spanning.cells = {{0, 0, 200, 50}, {0, 50, 100, 100}, {100, 50, 200, 100}};
  spanning.rows = {{0, std::nullopt}, {1, 2}};
  const tables::Grid grid = {{"", std::nullopt}, {"", ""}};
  // The word lies in the right half of the wide cell, at x 150 to 160. Its text still belongs at
  // the cell's only grid position, the first column.
  const Json words = Json::array({word("wide", 10, 1, Json::array({150, 160, 20, 10}))});
  const auto [filled, remaining] = TextInjectPDFPlumberLoader::_inject_text_to_table(grid, spanning, words, 1);
  EXPECT_EQ(filled, (tables::Grid{{"wide", std::nullopt}, {"", ""}}));
  EXPECT_TRUE(remaining.empty());
  const auto element = TextInjectPDFPlumberLoader::_create_table_element(filled, spanning, 1, 596, 842, BASE);
  // The second row and the second column hold no text and are trimmed, leaving a single cell of
  // the 2 x 2 grid.
  EXPECT_EQ(element->metadata.model_dump()["raw_table"], Json::parse(R"([["wide"]])"));
  // A grid that does not match its cells is refused rather than filled wrongly.
  EXPECT_THROW(TextInjectPDFPlumberLoader::_inject_text_to_table({{"", ""}}, spanning, words, 1), ValueError);
  // The number of rows is right here, but the second row has three texts for two cells. The check
  // above has too few rows instead.
  EXPECT_THROW(TextInjectPDFPlumberLoader::_inject_text_to_table({{"", ""}, {"", "", ""}}, spanning, words, 1), ValueError);
  // A word of the table's page without coordinates cannot be placed.
  const Json bare = Json::array({Json{{"text", "x"}, {"metadata", Json{{"page_number", 1}}}}});
  EXPECT_THROW(TextInjectPDFPlumberLoader::_inject_text_to_table(grid, spanning, bare, 1), IndexError);
}

TEST(TextInjectSteps, ParagraphSizeAndOutliers) {
  Json words = Json::array();
  for (int64_t size : {10, 10, 12, 12, 24}) words.push_back(word("w", size, 1, Json::array({0, 1, 1, 0})));
  // 10 and 12 both occur twice. 10 wins, being met first and also the smaller of the two.
  EXPECT_EQ(TextInjectPDFPlumberLoader::_get_paragraph_font_size(words), 10);
  // Only the word of size 24 is above 20. With a limit of 0 in the next check no word is left.
  EXPECT_EQ(TextInjectPDFPlumberLoader::_filter_outlier_elements(words, 20).size(), 4u);
  EXPECT_EQ(TextInjectPDFPlumberLoader::_filter_outlier_elements(words, 0).size(), 0u);
  // An empty pool gives size 0 and does not raise.
  EXPECT_EQ(TextInjectPDFPlumberLoader::_get_paragraph_font_size(Json::array()), 0);
  EXPECT_EQ(TextInjectPDFPlumberLoader::_get_coordinates_from_bbox({10.4, 20.5, 110.6, 40.5}),
            (std::array<int64_t, 4>{10, 111, 40, 20}));
}

// Returns a shared handle, so a merge that changes an element's metadata is visible through the
// handle the test keeps, and comparing handles checks identity, not equal content. Extra entries
// are set last and can override the page number or the coordinates.
ElementHandle element(const std::string& text, Json coordinates, const std::string& structure = "uncategorized",
                      Json extra = Json::object()) {
  model::ElementMetadata metadata("doc.pdf", "pdf", "now");
  metadata.set("page_number", 1);
  metadata.set("coordinates", std::move(coordinates));
  for (auto it = extra.begin(); it != extra.end(); ++it) metadata.set(it.key(), it.value());
  return std::make_shared<model::Element>(text, structure, std::move(metadata));
}

TEST(CoordinateMerge, NativeElementsAndANativeCombiner) {
  ElementHandles earlier = {element("T1", Json::array({0, 100, 10, 0})),
                            element("T2", Json::array({0, 100, 30, 20}), "uncategorized", Json{{"links", {"l1"}}}),
                            element("T3", Json::array({0, 100, 90, 80}))};
  const ElementHandle tab = element("table", Json::array({0, 100, 40, 15}), "table");
  ElementHandles loaded = {tab};
  // The table covers y 15 to 40 and so holds T2 at 20 to 30, but neither T1 nor T3. It takes T2's
  // place between them and also receives T2's links.
  const ElementHandles merged = merge_loaded_elements_by_coordinates(loaded, earlier);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[1], tab);
  EXPECT_EQ(tab->metadata.model_dump()["links"], Json::parse(R"(["l1"])"));

  // The JSON only names the combiner, with an empty binary value; the function itself travels
  // beside it in the options.
  const Json named = Json{{"merge_element_with_duplicates", Json::binary({})}};
  const ElementHandle other = element("other", Json::array({0, 100, 40, 15}), "table");
  size_t seen = 0;
  const model::CallOptions options(named, std::make_shared<NativeElementCombiner>(
                                              [&](const ElementHandle&, const ElementHandles& duplicates) {
                                                seen = duplicates.size();
                                                return other;
                                              }));
  ElementHandles again = {element("t", Json::array({0, 100, 40, 15}), "table")};
  const ElementHandles result = merge_loaded_elements_by_coordinates(again, earlier, options);
  EXPECT_EQ(seen, 1u);
  // What the combiner returns replaces the table in the caller's own list too, not just in the
  // merged result.
  EXPECT_EQ(again[0], other);
  EXPECT_EQ(result[1], other);
  // A combiner named in options that carry no function is refused, the same JSON included.
  const Json stray = Json{{"merge_element_with_duplicates", "function"}};
  EXPECT_THROW(merge_loaded_elements_by_coordinates(again, earlier, stray), TypeError);
  // This JSON was accepted above together with a function. Passed alone it is refused, so the
  // binary value by itself never stands for a combiner.
  EXPECT_THROW(merge_loaded_elements_by_coordinates(again, earlier, named), TypeError);
}

TEST(CoordinateMerge, WordsAreRunsOfLettersAndDigits) {
  using Words = std::vector<std::string>;
  // The underscore separates words, so "size_t" gives two. Repeated words such as "ctx" are kept,
  // which matters to a merge that counts how often a word occurs.
  EXPECT_EQ(text_words("void f (struct ctx *ctx , size_t n)"), (Words{"void", "f", "struct", "ctx", "ctx", "size", "t", "n"}));
  // The curly apostrophe between letters does not split the word, while brackets and colons do.
  EXPECT_EQ(text_words("GCM\xE2\x80\x99s  blocks\r\n(cid:16)"), (Words{"GCM\xE2\x80\x99s", "blocks", "cid", "16"}));
  EXPECT_EQ(text_words(" .,;-| "), Words{});
}

TEST(CoordinateMerge, ATableTakesOnlyTheTextWhoseWordsItHolds) {
  const Json box = Json::array({0, 100, 40, 0});
  // Builds a new table for each merge, because merging writes to the table's metadata. The text "|
  // 0 | 1 |" differs from the grid on purpose: the words are to be looked up in raw_table.
  auto grid_table = [&] {
    return element("| 0 | 1 |", box, "table", Json{{"raw_table", Json::parse(R"([["Cider", "12"], ["Perry", "7"]])")}});
  };
  ElementHandles earlier = {element("Cider 12", Json::array({0, 50, 10, 0}), "uncategorized", Json{{"font_size", 9}}),
                            element("Perry, 7.", Json::array({0, 50, 20, 10}), "uncategorized", Json{{"font_size", 9}}),
                            element("Perry 8", Json::array({0, 50, 30, 20}), "uncategorized", Json{{"font_size", 20}}),
                            element("7", Json::array({0, 50, 40, 30}), "uncategorized", Json{{"font_size", 20}})};
  ElementHandles loaded = {grid_table()};
  // All four texts lie inside the table's box, so only their words decide. "Cider 12" and "Perry,
  // 7." are taken, punctuation aside, and they use up the grid's only 7.
  ElementHandles merged = merge_keeping_unheld_words(loaded, earlier);
  // "Perry 8" holds a word the table lacks; the lone "7" asks for a second 7.
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0], loaded[0]);
  EXPECT_EQ(merged[1], earlier[2]);
  EXPECT_EQ(merged[2], earlier[3]);
  // The texts left outside have size 20, so a 9 shows that they did not influence the table's font
  // size.
  EXPECT_EQ(loaded[0]->metadata.model_dump()["font_size"], 9);  // only the text it took counts
  // The plain merge drops all four.
  ElementHandles plain = {grid_table()};
  EXPECT_EQ(merge_loaded_elements_by_coordinates(plain, earlier).size(), 1u);

  // Without a grid the element's text holds the words; a combiner sees only the text taken.
  const Json named = Json{{"merge_element_with_duplicates", Json::binary({})}};
  std::vector<std::string> seen;
  const model::CallOptions options(named, std::make_shared<NativeElementCombiner>(
                                              [&](const ElementHandle& table, const ElementHandles& duplicates) {
                                                for (const auto& duplicate : duplicates) seen.push_back(duplicate->text);
                                                return table;
                                              }));
  // There is no raw_table here, and the text lacks a 7, so "Perry, 7." now stays outside as well.
  // One text is taken, and the table plus the three others make four elements.
  ElementHandles text_only = {element("Cider 12 Perry", box, "table")};
  merged = merge_keeping_unheld_words(text_only, earlier, options);
  EXPECT_EQ(seen, std::vector<std::string>{"Cider 12"});
  EXPECT_EQ(merged.size(), 4u);
}

}  // namespace
}  // namespace sorvane::loader::pdf
