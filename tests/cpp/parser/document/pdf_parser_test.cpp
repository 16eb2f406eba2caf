/*
 * Tests how the PDF parser labels text elements from their font, their position on the page and
 * the role a loader gave them. Small builders make lines at known coordinates, and tables of cases
 * pin the limits of each rule: font styles give title and headings, repetition near a page edge
 * gives headers and footers, and small low text gives footnotes. Further tests compare the
 * parser's two paths with each other, check the form of the result, the errors for bad input, and
 * the merging of nearby positions.
 */
#include "sorvane/parser/document/pdf_parser.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "parser/parser_test_support.hpp"
#include "base/errors.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::parser::document {
namespace {

using testing::El;
using testing::structures;
using Strings = std::vector<std::string>;

// A text line of page `page` (height 792) between `top` and `bottom`, measured from the top.
Json line(std::string text, Json size, std::string family, int top, int page = 1) {
  // The position takes the bottom first, then the top, both growing down the page: a line with top
  // 100 gets bottom 112.
  return El(std::move(text)).font(std::move(size), std::move(family)).at(top + 12, top).page(page);
}

// Length is what matters here: the body style is the one with the most text, so a long filler
// makes its font the body font.
std::string body(size_t length) { return std::string(length, 'b'); }

Json parse(const Json& elements, Json options = Json::object()) { return PDFParser().parse(elements, options); }

// ---------------------------------------------------------------------------------------------
// Font styles: the body style, title and heading levels.

struct StyleCase {
  const char* name;
  std::vector<Json> elements;
  Strings expected;
  // Prints the name of a failing case instead of its whole element list.
  friend void PrintTo(const StyleCase& c, std::ostream* os) { *os << c.name; }
};

class FontStyleLevels : public ::testing::TestWithParam<StyleCase> {};

TEST_P(FontStyleLevels, LabelsByStyle) {
  const StyleCase& c = GetParam();
  EXPECT_EQ(structures(parse(Json(c.elements))), c.expected);
}

// The style with the greatest text length is the body, and a tie goes to the style seen first:
// three short lines of 11 characters in all lose to one of 500. Another style is a candidate if it
// is larger than the body, or if its family contains "Bold" and it is at most two units smaller:
// with a body of 11, bold 9 counts and bold 8 does not. Candidates take title, then heading 1 to
// 6, in order of appearance; an eighth stays a paragraph.
INSTANTIATE_TEST_SUITE_P(
    Cases, FontStyleLevels,
    ::testing::Values(
        StyleCase{"body_by_text_length_not_count",
                  {line("one", 14, "Arial", 200), line("two", 14, "Arial", 220), line("three", 14, "Arial", 240),
                   line(body(500), 11, "Arial", 300)},
                  {"title", "title", "title", "paragraph"}},
        StyleCase{"equal_weights_first_style_is_body",
                  {line(body(10), 12, "Arial", 200), line(body(10), 11, "Arial", 300)},
                  {"paragraph", "paragraph"}},
        StyleCase{"equal_weights_first_style_is_body_even_when_smaller",
                  {line(body(10), 11, "Arial", 200), line(body(10), 12, "Arial", 300)},
                  {"paragraph", "title"}},
        StyleCase{"levels_follow_first_appearance_not_size",
                  {line("small head", 14, "Arial", 100), line("big head", 24, "Arial", 150),
                   line(body(200), 11, "Arial", 300), line("again", 14, "Arial", 400)},
                  {"title", "heading 1", "paragraph", "title"}},
        StyleCase{"eighth_candidate_style_is_paragraph",
                  {line("a", 12, "F", 100), line("b", 13, "F", 110), line("c", 14, "F", 120),
                   line("d", 15, "F", 130), line("e", 16, "F", 140), line("f", 17, "F", 150),
                   line("g", 18, "F", 160), line("h", 19, "F", 170), line(body(300), 11, "F", 300)},
                  {"title", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6",
                   "paragraph", "paragraph"}},
        StyleCase{"bold_two_below_body_is_candidate",
                  {line("bold 9", 9, "Arial-BoldMT", 100), line(body(300), 11, "Arial", 300)},
                  {"title", "paragraph"}},
        StyleCase{"bold_three_below_body_is_not",
                  {line("bold 8", 8, "Arial-BoldMT", 100), line(body(300), 11, "Arial", 300)},
                  {"paragraph", "paragraph"}},
        StyleCase{"plain_at_body_size_is_not_plain_above_is",
                  {line("same", 11, "Arial", 100), line("above", 12, "Arial", 120),
                   line(body(300), 11, "Times", 300)},
                  {"paragraph", "title", "paragraph"}},
        StyleCase{"bold_test_is_case_sensitive",
                  {line("lower bold", 10, "arial-bold", 100), line(body(300), 11, "Arial", 300)},
                  {"paragraph", "paragraph"}},
        StyleCase{"two_families_at_one_size_take_two_levels",
                  {line("a", 14, "Arial", 100), line("b", 14, "Times", 120), line(body(300), 11, "Arial", 300)},
                  {"title", "heading 1", "paragraph"}},
        // A bold body face is the body: it stays paragraph and leaves the levels to the others.
        StyleCase{"bold_body_style_stays_paragraph",
                  {line("Heading", 14, "Helvetica-Bold", 100), line(body(300), 11, "Helvetica-Bold", 200),
                   line(body(100), 11, "Helvetica-Bold", 300)},
                  {"title", "paragraph", "paragraph"}},
        StyleCase{"one_bold_style_document_is_all_paragraph",
                  {line(body(30), 11, "Arial-Bold", 100), line(body(30), 11, "Arial-Bold", 300)},
                  {"paragraph", "paragraph"}},
        StyleCase{"absent_family_and_size_read_as_empty_and_zero",
                  {El("x").at(112, 100).page(1).meta("font_size", 11),
                   El(body(100)).at(212, 200).page(1).meta("font_family", "Arial")},
                  {"title", "paragraph"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A derived parser that replaces a step runs both on element records; with the steps left as
// they are, that path labels exactly as the in-place one.
class RecordPathParser : public PDFParser {
 public:
  // Opened to a host that claims every step: `parse` takes the step-by-step path, and each step,
  // having no replacement to call, runs ours (and is known native from then on).
  RecordPathParser() {
    // The probe belongs to PDFParser as a type and not to this object, so the assignment outlasts
    // the parser made here.
    sorvane::common::step_probe<PDFParser> = [](const PDFParser&, const char*) { return true; };
    open_steps_to_host();
  }
};

// Compares the paths with each other and not with fixed labels, so a change to a labelling step
// must reach both paths or this fails.
TEST(PDFParser, RecordPathLabelsAsTheInPlacePath) {
  std::vector<Json> documents;
  // Just the elements of these cases are used, so name and expected labels stay empty. The second
  // document mixes an element of null font with a styled one.
  for (const StyleCase& c : {StyleCase{"", {line("Title", 20, "Arial", 100), line(body(300), 11, "Arial", 300)}, {}},
                             StyleCase{"", {El("x").font(Json(), Json()).at(112, 100).page(1), line(body(9), 11, "F", 300)}, {}}})
    documents.push_back(Json(c.elements));
  // Three pages bring the other rules into play: a line repeated at the top, a body block, and a
  // low note that also carries a role.
  Json pages = Json::array();
  for (int page = 1; page <= 3; ++page) {
    pages.push_back(line("running head", 9, "Arial", 20, page));
    pages.push_back(line(body(200), 11, "Arial", 300, page));
    pages.push_back(El("note").font(8, "Arial").at(760, 750).page(page).meta("role", "footnote"));
  }
  documents.push_back(pages);
  for (const Json& document : documents) {
    const Json by_records = RecordPathParser().parse(document, Json::object());
    EXPECT_EQ(by_records, parse(document)) << document.dump();
    // A list handed over is parsed alike, on either path.
    EXPECT_EQ(PDFParser().parse_owned(Json(document), Json::object()), by_records) << document.dump();
    // The copy is what gets handed over, so the document itself stays whole for the comparisons
    // and the failure message.
    EXPECT_EQ(RecordPathParser().parse_owned(Json(document), Json::object()), by_records) << document.dump();
  }
}

TEST(PDFParser, NullStylesArePararaphsAndRolesOverride) {
  // A service-backed loader writes no font: every element is a paragraph, then roles apply.
  const Json elements = {
      El("Intro").at(60, 40).page(1).meta("role", "sectionHeading"),
      El("Body").at(300, 200).page(1).meta("role", "paragraph"),
      El("7").at(780, 770).page(1).meta("role", "pageNumber"),
      El("Head").at(30, 20).page(1).meta("role", "PageHeader"),
      El("no role").at(400, 390).page(1).meta("role", nullptr),
      El("grid").structure("table").at(500, 450).page(1).meta("role", "footnote"),
  };
  // Role names are matched by case: "PageHeader" has no effect, and neither has a null role. A
  // role that is known replaces even an existing label, as the table that becomes a footnote
  // shows.
  EXPECT_EQ(structures(parse(elements)),
            (Strings{"heading 1", "paragraph", "footer", "paragraph", "paragraph", "footnote"}));
}

TEST(PDFParser, RoleOverridesFontLabels) {
  const Json elements = {
      El("Title").font(20, "Arial").at(60, 40).page(1).meta("role", "pageNumber"),
      El(body(100)).font(11, "Arial").at(300, 200).page(1).meta("role", "title"),
      El(body(100)).font(11, "Arial").at(400, 300).page(1).meta("role", 5),
  };
  // By font the first line would be a title and the second a paragraph, but the roles decide. A
  // number as role is passed over, whereas a list is an error.
  EXPECT_EQ(structures(parse(elements)), (Strings{"footer", "title", "paragraph"}));
}

TEST(PDFParser, ResultIsTheElementModelFormOfTheInput) {
  // Declared metadata fields out of order and a top-level key the model does not know.
  Json shuffled = Json::object();
  // The unknown key stands first and text last, so both the dropping of a key and the reordering
  // are needed to get the expected form.
  shuffled["extra"] = true;
  shuffled["metadata"] = {{"font_size", 11},          {"loaded_datetime", "t"}, {"font_family", "Arial"},
                          {"source", "s"},            {"coordinates", {1, 2, 300, 200}},
                          {"source_type", "pdf"},     {"page_number", 1}};
  shuffled["text"] = body(50);
  // In the record's key order, but with the declared metadata fields after another key.
  Json late_declared = El("late declared fields").structure(std::string(model::UNCATEGORIZED_TEXT));
  late_declared["metadata"] = {{"font_size", 11},    {"font_family", "Arial"},         {"coordinates", {1, 2, 500, 490}},
                               {"source", "s"},      {"source_type", "pdf"},           {"loaded_datetime", "t"},
                               {"page_number", 1}};
  // In the record's form already: one the parse labels, one it leaves as it was.
  const Json labelled =
      El(body(40)).structure(std::string(model::UNCATEGORIZED_TEXT)).font(11, "Arial").at(600, 590).page(1);
  // This element arrives labelled, so its result is the record form with nothing changed.
  const Json kept = El("grid").structure("table").font(11, "Arial").at(700, 690).page(1);
  const Json elements = {shuffled, El("no structure key").font(18, "Arial").at(60, 40).page(1), late_declared,
                         labelled, kept};
  const Json result = parse(elements);
  // The expected key order and defaults come from the element model itself; after that the labels
  // are filled in by hand. A change to the model's form thus moves the expectation with it.
  Json expected = model::Element::to_list_dict(model::Element::from_list_dict(elements));
  expected[0]["structure"] = "paragraph";
  expected[1]["structure"] = "title";
  expected[2]["structure"] = "paragraph";
  expected[3]["structure"] = "paragraph";
  // Guards the expectation: the model round trip must have kept the label by itself, since no line
  // above sets it.
  EXPECT_EQ(expected[4]["structure"], "table");
  // Comparing the dumped text makes the order of keys count as well as the values.
  EXPECT_EQ(result.dump(), expected.dump());
  EXPECT_EQ(PDFParser().parse_owned(Json(elements), Json::object()).dump(), expected.dump());
}

TEST(PDFParser, EmptyListAndUnknownOptions) {
  EXPECT_EQ(parse(Json::array()), Json::array());
  const Json elements = {line("Title", 18, "Arial", 50), line(body(100), 11, "Arial", 300)};
  // An unknown option is ignored, and a tolerance of 0 gives the same result as leaving it out.
  EXPECT_EQ(parse(elements, {{"unknown", {1, 2}}, {"header_footer_tolerance", 0}}), parse(elements));
}

TEST(PDFParser, LabelledElementsKeepTheirStructureAndNothingElseChanges) {
  // The table has the largest font and comes first, yet the 18 point line below becomes title and
  // not heading 1: labelled elements take no heading level.
  const Json elements = {
      El("grid").structure("table").font(30, "Arial").at(200, 100).page(1).meta("raw_table", {{"a"}}),
      line("Title", 18, "Arial", 300), line(body(100), 11, "Arial", 400)};
  const Json before = elements;
  const Json result = parse(elements);
  EXPECT_EQ(elements, before);
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(structures(result), (Strings{"table", "title", "paragraph"}));
  for (size_t i = 0; i < result.size(); ++i) {
    EXPECT_EQ(result[i]["text"], elements[i]["text"]);
    EXPECT_EQ(result[i]["metadata"].dump(), elements[i]["metadata"].dump());  // keys in the same order
  }
}

// ---------------------------------------------------------------------------------------------
// Headers and footers: repetition across pages near the top or the bottom.

// Per page: a running line in the body font at (bottom, top), then a body block.
std::vector<Json> running(int pages, int bottom, int top, const std::vector<int>& on_pages, int height = 792) {
  std::vector<Json> out;
  for (int page = 1; page <= pages; ++page) {
    // The running line goes on the listed pages alone, so a case can choose how many of the pages
    // repeat it.
    for (int p : on_pages)
      if (p == page) out.push_back(El("Running").font(11, "Arial").at(bottom, top).page(page, height));
    // The block moves by one unit on each page. At a tolerance below 1 its positions never
    // coincide, so it cannot count as repeated and become a header or footer itself.
    out.push_back(El(body(200)).font(11, "Arial").at(300 + page, 200 + page).page(page, height));
  }
  return out;
}

struct RepeatCase {
  const char* name;
  std::vector<Json> elements;
  // Kept as JSON so that a case can give an integer or a real number.
  Json tolerance;
  std::string expected;  // structure of the running lines
  friend void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }
};

class HeaderFooterRepetition : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(HeaderFooterRepetition, LabelsRunningLines) {
  const RepeatCase& c = GetParam();
  const Json result = parse(Json(c.elements), {{"header_footer_tolerance", c.tolerance}});
  size_t running_lines = 0;
  for (const Json& element : result) {
    if (element["text"] != "Running") {
      // The body blocks must stay paragraphs, so a rule that labels too much fails as well as one
      // that labels too little.
      EXPECT_EQ(element["structure"], "paragraph");
      continue;
    }
    ++running_lines;
    EXPECT_EQ(element["structure"], c.expected);
  }
  // Without this the test would pass on a result that had lost the running lines.
  EXPECT_GT(running_lines, 0u);
}

// A position has to occur at least twice and on at least half of the page count: 3 of 5 and 5 of
// 10 are enough, 2 of 5 and 4 of 10 are not, and 1 of 2 fails for being single. For a header the
// bottom must be less than 100; on a page of height 792 a footer starts at top 718, not at 717.
// The header test comes first, so a line on a short page that meets both is a header.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderFooterRepetition,
    ::testing::Values(RepeatCase{"one_page_never", running(1, 50, 40, {1}), 0, "paragraph"},
                      RepeatCase{"two_pages_both", running(2, 50, 40, {1, 2}), 0, "header"},
                      RepeatCase{"two_pages_one", running(2, 50, 40, {1}), 0, "paragraph"},
                      RepeatCase{"five_pages_three", running(5, 50, 40, {1, 3, 5}), 0, "header"},
                      RepeatCase{"five_pages_two", running(5, 50, 40, {2, 4}), 0, "paragraph"},
                      RepeatCase{"ten_pages_five", running(10, 50, 40, {1, 2, 3, 4, 5}), 0, "header"},
                      RepeatCase{"ten_pages_four", running(10, 50, 40, {1, 2, 3, 4}), 0, "paragraph"},
                      RepeatCase{"bottom_99_is_header", running(2, 99, 90, {1, 2}), 0, "header"},
                      RepeatCase{"bottom_100_is_not", running(2, 100, 90, {1, 2}), 0, "paragraph"},
                      RepeatCase{"top_718_is_footer", running(2, 730, 718, {1, 2}), 0, "footer"},
                      RepeatCase{"top_717_is_not", running(2, 730, 717, {1, 2}), 0, "paragraph"},
                      // A line near both edges of a short page is a header.
                      RepeatCase{"near_top_and_bottom_is_header", running(2, 60, 50, {1, 2}, 100), 0, "header"},
                      RepeatCase{"tolerance_given_as_real", running(2, 50, 40, {1, 2}), 0.5, "header"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PDFParser, PageCountComesFromTheLastElement) {
  std::vector<Json> elements = running(3, 50, 40, {1, 2, 3});
  // Three occurrences on three pages are enough; the same three fall short once the last element
  // stands on page 10, where five are needed.
  EXPECT_EQ(structures(parse(Json(elements)))[0], "header");
  // Ten pages by the last element: a line on three pages is not enough.
  elements.push_back(El(body(10)).font(11, "Arial").at(300, 290).page(10));
  EXPECT_EQ(structures(parse(Json(elements)))[0], "paragraph");
}

TEST(PDFParser, DriftingHeaderNeedsTolerance) {
  // Five pages; the header drifts by one unit: two pages at 50/40, two at 51/41, one at 52/42.
  std::vector<Json> elements;
  // Offset for each page. At tolerance 0 the counts are 2, 2 and 1, all below the three that five
  // pages need. At tolerance 1 each position adds its neighbours, which gives 4, 5 and 3.
  const int drift[] = {0, 0, 1, 1, 2};
  for (int page = 1; page <= 5; ++page) {
    elements.push_back(El("Report").font(9, "Arial").at(50 + drift[page - 1], 40 + drift[page - 1]).page(page));
    elements.push_back(El(body(200)).font(11, "Arial").at(300, 200).page(page));
  }
  const Strings at_zero = structures(parse(Json(elements)));
  const Strings at_one = structures(parse(Json(elements), {{"header_footer_tolerance", 1}}));
  // Header lines stand at the even indexes, each followed by its body block.
  for (size_t i = 0; i < elements.size(); i += 2) {
    EXPECT_EQ(at_zero[i], "paragraph") << i;
    EXPECT_EQ(at_one[i], "header") << i;
  }
}

TEST(PDFParser, ToleranceJoinsPositionsOfOnePage) {
  const Json elements = {El("a").font(9, "Arial").at(50, 40).page(1),
                         El("b").font(9, "Arial").at(51, 41).page(1),
                         El(body(100)).font(11, "Arial").at(300, 200).page(1)};
  EXPECT_EQ(structures(parse(elements)), (Strings{"paragraph", "paragraph", "paragraph"}));
  // Occurrences are counted by element and not by page: two lines one unit apart on a single page
  // reach a count of 2 each and become headers.
  EXPECT_EQ(structures(parse(elements, {{"header_footer_tolerance", 1}})), (Strings{"header", "header", "paragraph"}));
  // A negative tolerance is accepted and joins nothing, since no distance is that small.
  EXPECT_EQ(structures(parse(elements, {{"header_footer_tolerance", -3}})),
            (Strings{"paragraph", "paragraph", "paragraph"}));
}

TEST(PDFParser, LabelledElementsCountForPositionsButKeepStructure) {
  // A table on page 1 and a text line on page 2 share a position near the top.
  const Json elements = {El("grid").structure("table").at(50, 40).page(1),
                         El(body(100)).font(11, "Arial").at(300, 200).page(1),
                         El("Running").font(9, "Arial").at(50, 40).page(2),
                         El(body(100)).font(11, "Arial").at(301, 201).page(2)};
  // The table supplies the second occurrence the running line needs, but its own label stays.
  EXPECT_EQ(structures(parse(elements)), (Strings{"table", "paragraph", "header", "paragraph"}));
}

TEST(PDFParser, PageHeightComesFromTheFirstElementThatHasOne) {
  // A table without page size stands first; the repeated line in the middle of the page must
  // not become a footer through a page height of 0.
  std::vector<Json> elements = {El("grid").structure("table").at(150, 100).meta("page_number", 1)};
  for (int page = 1; page <= 2; ++page) {
    elements.push_back(El("Middle").font(9, "Arial").at(400, 390).page(page));
    elements.push_back(El(body(200)).font(11, "Arial").at(300 + page, 200).page(page));
    elements.push_back(El("Foot").font(9, "Arial").at(780, 770).page(page));
  }
  EXPECT_EQ(structures(parse(Json(elements))),
            (Strings{"table", "paragraph", "paragraph", "footer", "paragraph", "paragraph", "footer"}));
}

// ---------------------------------------------------------------------------------------------
// Footnotes: small non-bold text in the lowest quarter with no body text below it.

struct FootnoteCase {
  const char* name;
  std::vector<Json> elements;
  Strings expected;
  // Prints the case name when a footnote case fails.
  friend void PrintTo(const FootnoteCase& c, std::ostream* os) { *os << c.name; }
};

class Footnotes : public ::testing::TestWithParam<FootnoteCase> {};

TEST_P(Footnotes, Labels) { EXPECT_EQ(structures(parse(Json(GetParam().elements))), GetParam().expected); }

Json note(std::string family, Json size, int bottom, int top, int page = 1) {
  // Bottom comes before top, as in the element builder; the text is the same for each note, so
  // font and position alone decide.
  return El("note").font(std::move(size), std::move(family)).at(bottom, top).page(page);
}
// With 300 characters in 11 point Times this outweighs the notes and sets the body style they are
// compared with.
Json text(int bottom, int top, int page = 1) { return El(body(300)).font(11, "Times").at(bottom, top).page(page); }

// New footnotes need a top beyond 594, a size smaller than the body and no "Bold" in the family.
// Body text on the same page cancels one when its bottom lies lower than the note's top: 701
// against 700 cancels, 700 does not. Another note line below does not cancel, as the pair at 690
// and 702 shows. Elements that arrive as footnotes need not lie low on the page, as one at 290 is
// kept; if body text below cancels one, its font decides, so size 20 gives a title.
INSTANTIATE_TEST_SUITE_P(
    Cases, Footnotes,
    ::testing::Values(
        FootnoteCase{"small_low_note", {text(500, 100), note("Times", 8, 720, 700)}, {"paragraph", "footnote"}},
        // 0.75 * 792 = 594.
        FootnoteCase{"top_at_three_quarters_is_not", {text(500, 100), note("Times", 8, 610, 594)},
                     {"paragraph", "paragraph"}},
        FootnoteCase{"top_just_below_three_quarters_is", {text(500, 100), note("Times", 8, 610, 595)},
                     {"paragraph", "footnote"}},
        FootnoteCase{"body_size_is_not", {text(500, 100), note("Arial", 11, 720, 700)}, {"paragraph", "paragraph"}},
        FootnoteCase{"bold_family_is_not", {text(500, 100), note("Times-Bold", 8, 720, 700)},
                     {"paragraph", "paragraph"}},
        FootnoteCase{"lower_case_bold_is", {text(500, 100), note("times-bold", 8, 720, 700)},
                     {"paragraph", "footnote"}},
        FootnoteCase{"body_bottom_equal_to_top_does_not_cancel", {note("Times", 8, 720, 700), text(700, 650)},
                     {"footnote", "paragraph"}},
        FootnoteCase{"body_one_unit_lower_cancels", {note("Times", 8, 720, 700), text(701, 650)},
                     {"paragraph", "paragraph"}},
        FootnoteCase{"two_lines_stay_together",
                     {text(500, 100), note("Times", 8, 700, 690), note("Times", 8, 712, 702)},
                     {"paragraph", "footnote", "footnote"}},
        FootnoteCase{"body_line_below_cancels_both",
                     {note("Times", 8, 700, 690), note("Times", 8, 712, 702), text(760, 740)},
                     {"paragraph", "paragraph", "paragraph"}},
        FootnoteCase{"other_pages_do_not_cancel", {note("Times", 8, 720, 700, 1), text(780, 740, 2)},
                     {"footnote", "paragraph"}},
        // The page's text comes in two runs; the lower body line is in the first run.
        FootnoteCase{"page_in_two_runs_is_judged_whole",
                     {note("Times", 8, 720, 700, 1), text(760, 740, 1), text(300, 200, 2), text(300, 200, 1)},
                     {"paragraph", "paragraph", "paragraph", "paragraph"}},
        // Arriving as footnote: kept when nothing lies lower, else labelled by its font.
        FootnoteCase{"arriving_footnote_kept",
                     {text(250, 100), El("n").structure("footnote").font(20, "Times").at(300, 290).page(1)},
                     {"paragraph", "footnote"}},
        FootnoteCase{"arriving_footnote_cancelled_then_styled",
                     {El("n").structure("footnote").font(20, "Times").at(300, 290).page(1), text(500, 400)},
                     {"title", "paragraph"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PDFParser, FootersAreSettledBeforeFootnotes) {
  // The page-number footer below the note neither cancels it nor becomes a footnote.
  std::vector<Json> elements;
  for (int page = 1; page <= 2; ++page) {
    elements.push_back(text(500, 100, page));
    // The note is on one page alone, so it cannot count as a repeated line and be taken for a
    // footer.
    if (page == 2) elements.push_back(note("Times", 8, 720, 700, page));
    // The text differs from page to page but the position does not, and position is what makes it
    // a footer. Its small size and low place would also fit a footnote, hence the order of the two
    // steps matters.
    elements.push_back(El(std::to_string(page)).font(8, "Times").at(780, 770).page(page));
  }
  EXPECT_EQ(structures(parse(Json(elements))), (Strings{"paragraph", "footer", "paragraph", "footnote", "footer"}));
}

// ---------------------------------------------------------------------------------------------
// Bad input.

TEST(PDFParser, BadInputIsRefusedWithTheRightKind) {
  // A valid element that the helpers below damage in one place, so a failure can be traced to that
  // place.
  const Json ok = line(body(10), 11, "Arial", 100);
  // Sets or replaces one metadata key in the first of two elements; the second stays valid.
  auto with = [&](const char* key, Json value) {
    Json element = ok;
    element["metadata"][key] = std::move(value);
    return Json::array({element, ok});
  };
  // The counterpart of the helper above: the key is absent, which the parser may treat differently
  // from null.
  auto without = [&](const char* key) {
    Json element = ok;
    element["metadata"].erase(key);
    return Json::array({element, ok});
  };
  Json no_text = ok;
  no_text.erase("text");
  EXPECT_THROW(parse(Json::array({no_text})), MissingKeyError);
  Json no_metadata = ok;
  no_metadata.erase("metadata");
  EXPECT_THROW(parse(Json::array({ok, no_metadata})), MissingKeyError);
  // A declared metadata field that is missing fails validation, while a missing text or metadata
  // is reported as a missing key.
  EXPECT_THROW(parse(without("source")), ValidationError);
  EXPECT_THROW(parse(Json::object()), TypeError);

  // Absent coordinates fail in the same way as a list that is too short, whereas a wrong type
  // inside or instead of the list is a TypeError.
  EXPECT_THROW(parse(without("coordinates")), IndexError);
  EXPECT_THROW(parse(with("coordinates", {1, 2, 3})), IndexError);
  EXPECT_THROW(parse(with("coordinates", "1234")), TypeError);
  EXPECT_THROW(parse(with("coordinates", {1, 2, "3", 4})), TypeError);
  // The positions are read whatever the styles: elements without font still need coordinates.
  EXPECT_THROW(parse(Json::array({El("x").page(1)})), IndexError);

  // A null beside a real font size or family is refused. An absent key reads as empty or zero
  // instead, and an element with both null is accepted as one without a style.
  EXPECT_THROW(parse(with("font_family", nullptr)), TypeError);
  EXPECT_THROW(parse(with("font_size", nullptr)), TypeError);
  EXPECT_THROW(parse(with("font_size", "11")), TypeError);
  EXPECT_THROW(parse(with("page_number", "1")), TypeError);
  // A role in a list is an error even if the name inside is a known one.
  EXPECT_THROW(parse(with("role", {"title"})), TypeError);

  // A tolerance that is no number fails once two positions are compared.
  Json two = {line("a", 11, "Arial", 100), line("b", 11, "Arial", 200)};
  EXPECT_THROW(parse(two, {{"header_footer_tolerance", "1"}}), TypeError);
  EXPECT_THROW(parse(two, {{"header_footer_tolerance", nullptr}}), TypeError);
  // One element has one position and so no pair to compare; the bad tolerance then goes unnoticed.
  EXPECT_NO_THROW(parse(Json::array({two[0]}), {{"header_footer_tolerance", "1"}}));

  // A text page height fails when the footnote test reaches it.
  Json low = {text(300, 200), note("Times", 8, 720, 700)};
  // The first element keeps its numeric height, so it is the note's own value that fails.
  low[1]["metadata"]["layout_height"] = "792";
  EXPECT_THROW(parse(low), TypeError);
}

// ---------------------------------------------------------------------------------------------
// The tolerance merge of position counts.

using Position = PDFParser::Position;

std::vector<std::int64_t> merged(const std::vector<Position>& positions, const std::vector<std::int64_t>& counts,
                                 Json tolerance) {
  // Counts run parallel to the positions, and the result has one merged count for each position,
  // in the same order.
  return PDFParser::frequency_with_tolerance(positions, counts, tolerance);
}

TEST(PDFParser, ToleranceMergeExamples) {
  // The first two positions differ by 1 in both members, so each gets 2 + 3 = 5; the third has no
  // neighbour and keeps 1.
  EXPECT_EQ(merged({{10, 20}, {11, 21}, {30, 40}}, {2, 3, 1}, 1), (std::vector<std::int64_t>{5, 5, 1}));
  // Merging does not pass from neighbour to neighbour: the middle position reaches both ends and
  // gets 3, but the ends are 2 apart, so each gets 2.
  EXPECT_EQ(merged({{10, 20}, {11, 21}, {12, 22}}, {1, 1, 1}, 1), (std::vector<std::int64_t>{2, 3, 2}));
  EXPECT_EQ(merged({{10, 20}, {11, 21}, {12, 22}}, {1, 1, 1}, 0), (std::vector<std::int64_t>{1, 1, 1}));
  // Both members must lie within the tolerance.
  EXPECT_EQ(merged({{10, 20}, {11, 25}}, {1, 1}, 1), (std::vector<std::int64_t>{1, 1}));
  // With a single position the tolerance is not looked at, so even a text passes.
  EXPECT_EQ(merged({{10, 20}}, {4}, "text"), (std::vector<std::int64_t>{4}));
  EXPECT_THROW(merged({{10, 20}, {30, 40}}, {1, 1}, "text"), TypeError);
}

TEST(PDFParser, ToleranceMergeMatchesEveryPairComparison) {
  // A fixed seed gives the same positions on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> coordinate(0, 60);
  std::uniform_int_distribution<int> count(1, 9);
  for (int round = 0; round < 30; ++round) {
    std::vector<Position> positions;
    std::vector<std::int64_t> counts;
    for (int i = 0; i < 80; ++i) {
      const Position p{static_cast<double>(coordinate(random)), static_cast<double>(coordinate(random))};
      // Positions stand for distinct places with one count each, so a repeated draw is skipped and
      // a round may hold fewer than 80.
      if (std::find(positions.begin(), positions.end(), p) != positions.end()) continue;
      positions.push_back(p);
      counts.push_back(count(random));
    }
    // The values cover exact matches, direct neighbours, a fraction between whole distances, and a
    // wide reach in which many positions overlap.
    for (double tolerance : {0.0, 1.0, 2.5, 7.0}) {
      std::vector<std::int64_t> expected(positions.size());
      for (size_t i = 0; i < positions.size(); ++i) {
        // The plain reference result: a position starts with its own count and adds that of each
        // other position whose bottom and top both lie within the tolerance, the limit itself
        // included. It compares all pairs, so whatever way the parser finds neighbours must agree
        // with it.
        expected[i] = counts[i];
        for (size_t j = 0; j < positions.size(); ++j)
          if (j != i && std::abs(positions[i].bottom - positions[j].bottom) <= tolerance &&
              std::abs(positions[i].top - positions[j].top) <= tolerance)
            expected[i] += counts[j];
      }
      // Round and tolerance are printed on failure, which is enough to find the failing set again
      // under the fixed seed.
      EXPECT_EQ(merged(positions, counts, tolerance), expected) << round << " " << tolerance;
    }
  }
}

}  // namespace
}  // namespace sorvane::parser::document
