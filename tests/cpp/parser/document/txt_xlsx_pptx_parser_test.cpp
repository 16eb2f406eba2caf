/*
 * Checks how the text, spreadsheet and slide parsers turn a list of JSON element dictionaries into
 * labelled elements. Tests build their input with the El helper, pass it to parse together with a
 * parameters object, and compare structures, texts and metadata of the result. Several keep a copy
 * of the input and compare it afterwards, because parse must work on its own copy. Sheet trimming,
 * sheet captions and slide placeholders run from value tables, where a null JSON field stands for
 * a dropped sheet or an absent key. The slide tests also swap the logging sink for a recording
 * one, so the exact log lines can be compared.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "parser/parser_test_support.hpp"
#include "platform/dataframe/pipe_table.hpp"
#include "platform/logging/logger_manager.hpp"
#include "base/errors.hpp"
#include "sorvane/parser/document/pptx_parser.hpp"
#include "sorvane/parser/document/txt_parser.hpp"
#include "sorvane/parser/document/xlsx_parser.hpp"

namespace sorvane::parser::document {
namespace {

using testing::El;
using testing::structures;
using testing::texts;
using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// TXT

TEST(TXTParser, OnlyUncategorizedBecomesParagraph) {
  // El writes a "structure" key only through structure(), so this element and the next reach the
  // parser without one.
  Json no_structure = El("plain");
  Json with_extra = El("extra");
  with_extra["page"] = 3;
  const Json elements = {no_structure,
                         El("u").structure("uncategorized"),
                         El("case").structure("Uncategorized"),
                         El("spaced").structure(" uncategorized"),
                         El("").structure("uncategorized"),
                         El("t").structure("title"),
                         El("tab").structure("table"),
                         with_extra};
  const Json before = elements;
  const Json result = TXTParser().parse(elements, {{"any", 1}});
  // The match is exact: "uncategorized" and a missing structure become "paragraph", while the
  // capitalised form and the one with a leading space pass through unchanged.
  EXPECT_EQ(structures(result), (Strings{"paragraph", "paragraph", "Uncategorized", " uncategorized", "paragraph",
                                         "title", "table", "paragraph"}));
  // Equal text lists show that nothing is dropped or reordered; even the element with empty text
  // stays, unlike in the PPTX parser.
  EXPECT_EQ(texts(result), texts(before));
  // The extra top-level key of the last input element must not reach the output.
  EXPECT_FALSE(result[7].contains("page"));
  EXPECT_EQ(elements, before);
  EXPECT_EQ(TXTParser().parse(Json::array(), Json::object()), Json::array());
}

// ---------------------------------------------------------------------------------------------
// XLSX

struct TrimCase {
  // Also becomes the suffix of the generated test name, so it must be unique within the suite and
  // hold only letters, digits and underscores.
  const char* name;
  Json table;
  Json expected;  // null: the sheet is left out
  friend void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }
};

class XLSXTrimming : public ::testing::TestWithParam<TrimCase> {};

// A table as rows of cells (a braced list of pairs would read as a mapping).
Json grid(const std::vector<std::vector<Json>>& rows) {
  // Starting from an explicit array makes a table without rows come out as [] and not as null,
  // which TrimCase reserves for a dropped sheet. The same holds for each row below, so {} gives an
  // empty row.
  Json out = Json::array();
  for (const auto& row : rows) {
    Json cells = Json::array();
    for (const Json& cell : row) cells.push_back(cell);
    out.push_back(std::move(cells));
  }
  return out;
}

// Builds the string rows that the Markdown writer takes, so a test can render the expected table
// itself. Strings are copied without quotes, and other values use their JSON form, so the number 0
// shows as "0".
std::vector<platform::dataframe::Row> rows_of(const Json& table) {
  std::vector<platform::dataframe::Row> rows;
  for (const Json& row : table) {
    platform::dataframe::Row cells;
    // A missing value shows as an empty cell.
    for (const Json& cell : row)
      cells.push_back(cell.is_string() ? cell.get<std::string>() : cell.is_null() ? "" : cell.dump());
    rows.push_back(std::move(cells));
  }
  return rows;
}

TEST_P(XLSXTrimming, KeepsTheFilledBlock) {
  const TrimCase& c = GetParam();
  // The old text must be replaced by the rendered table, and the page number must survive.
  // "Sheet1" counts as a default sheet name, so no caption may appear.
  const Json elements = {El("old text").structure("table").meta("sheet_name", "Sheet1").meta("raw_table", c.table).meta(
      "page_number", 4)};
  const Json before = elements;
  const Json result = XLSXParser().parse(elements, Json::object());
  EXPECT_EQ(elements, before);
  // A sheet without a filled block yields no element at all, so the test has to return before it
  // indexes result[0].
  if (c.expected.is_null()) {
    EXPECT_EQ(result, Json::array());
    return;
  }
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["metadata"]["raw_table"], c.expected);
  // Rendering the expected rows, not the input rows, proves that the text is written from the
  // trimmed table.
  EXPECT_EQ(result[0]["text"], platform::dataframe::to_markdown(rows_of(c.expected)));
  EXPECT_EQ(result[0]["structure"], "table");
  EXPECT_EQ(result[0]["metadata"]["page_number"], 4);
  EXPECT_FALSE(result[0]["metadata"].contains("upper_table_caption"));
}

// Only the empty frame is cut. In framed_block_keeps_inner_gaps, "a" sits at row 1, column 1 and
// "b" at row 3, column 2, counting from 0, so rows 1 to 3 and columns 1 to 2 remain, including the
// empty row between them. A cell is empty only when it is the empty string: a space, null and 0
// all count as filled. In the last case "x" in the first row keeps the left column, although the
// second row has no cells and the third starts with an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, XLSXTrimming,
    ::testing::Values(
        TrimCase{"no_rows", Json::array(), nullptr}, TrimCase{"all_empty", grid({{"", ""}, {"", ""}}), nullptr},
        TrimCase{"rows_without_cells", grid({{}, {}}), nullptr},
        TrimCase{"nothing_to_cut", grid({{"a", "b"}, {"c", "d"}}), grid({{"a", "b"}, {"c", "d"}})},
        TrimCase{"framed_block_keeps_inner_gaps",
                 grid({{"", "", "", ""}, {"", "a", "", ""}, {"", "", "", ""}, {"", "", "b", ""}, {"", "", "", ""}}),
                 grid({{"a", ""}, {"", ""}, {"", "b"}})},
        TrimCase{"spaces_count_as_filled", grid({{"", " ", ""}, {"", "", ""}}), grid({{" "}})},
        TrimCase{"non_text_counts_as_filled", grid({{"", nullptr}, {"", 0}}), grid({{nullptr}, {0}})},
        TrimCase{"ragged_rows", grid({{"", "a", ""}, {"", "b"}}), grid({{"a", ""}, {"b"}})},
        TrimCase{"first_filled_row_stops_the_column_test", grid({{"x", "a"}, {}, {"", "b"}}),
                 grid({{"x", "a"}, {}, {"", "b"}})}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls the trimming step directly, which changes the table in place. The right edge is judged by
// the last cell of each row, not by a shared column number. In the second case the left cut leaves
// {"a", ""}, {} and {"b", "c", ""}; each last cell is then empty or missing, so one more is cut
// and {"a"}, {} and {"b", "c"} remain. There "a" is filled, which ends the cutting.
TEST(XLSXParser, MissingCellsOfARaggedTableCountAsEmpty) {
  struct Case {
    Json table, trimmed;
  };
  for (const Case& c : {Case{grid({{"", "a"}, {}, {"", "b"}}), grid({{"a"}, {}, {"b"}})},
                        Case{grid({{"", "a", ""}, {""}, {"", "b", "c", ""}}), grid({{"a"}, {}, {"b", "c"}})},
                        Case{grid({{"x", ""}, {"", "", "", ""}, {"y", ""}}), grid({{"x"}, {"", "", ""}, {"y"}})}}) {
    XLSXParser::RawTable table{c.table, {}};
    XLSXParser().remove_empty_outer_cells(table);
    EXPECT_EQ(table.rows, c.trimmed) << c.table.dump();
  }
}

// Three shapes are refused: no raw_table key at all, a string where the list of rows belongs, and
// a list holding a string where a row belongs. The first raises a different error type from the
// other two.
TEST(XLSXParser, MalformedTablesAreRefused) {
  EXPECT_THROW(XLSXParser().parse(Json::array({El("t")}), Json::object()), AttributeError);
  EXPECT_THROW(XLSXParser().parse(Json::array({El("t").meta("raw_table", "a")}), Json::object()), TypeError);
  EXPECT_THROW(XLSXParser().parse(Json::array({El("t").meta("raw_table", {"ab"})}), Json::object()), TypeError);
}

struct CaptionCase {
  Json sheet_name;  // null: the key is absent
  // True when the sheet name must appear both above the table text and as upper_table_caption.
  bool captioned;
  friend void PrintTo(const CaptionCase& c, std::ostream* os) { *os << c.sheet_name.dump(); }
};

class XLSXCaptions : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(XLSXCaptions, NonDefaultSheetNamesCaptionTheTable) {
  El element("old");
  // A null name leaves the key out entirely, so the case tests a missing key and not a null value.
  if (!GetParam().sheet_name.is_null()) element.meta("sheet_name", GetParam().sheet_name);
  element.meta("raw_table", grid({{"a|b", "1.50"}}));
  const Json result = XLSXParser().parse(Json::array({element}), Json::object());
  ASSERT_EQ(result.size(), 1u);
  const std::string table = platform::dataframe::to_markdown({{"a|b", "1.50"}});
  if (GetParam().captioned) {
    // Reading the name as a string is valid only because the captioned cases all use string names;
    // the number 7 is listed as not captioned.
    const std::string name = GetParam().sheet_name.get<std::string>();
    EXPECT_EQ(result[0]["text"], name + "\n\n" + table);
    EXPECT_EQ(result[0]["metadata"]["upper_table_caption"], name);
  } else {
    EXPECT_EQ(result[0]["text"], table);
    EXPECT_FALSE(result[0]["metadata"].contains("upper_table_caption"));
  }
}

// A name counts as default only if it is exactly "Sheet" followed by one or more digits. "Sheet"
// alone, a lower-case "s", an inner space, or a trailing letter or line break makes it a real name
// that captions the table. Empty, absent and non-string names give no caption and no error.
INSTANTIATE_TEST_SUITE_P(Cases, XLSXCaptions,
                         ::testing::Values(CaptionCase{"Sales", true}, CaptionCase{"Sheet", true},
                                           CaptionCase{"sheet1", true}, CaptionCase{"Sheet 1", true},
                                           CaptionCase{"Sheet1x", true}, CaptionCase{"Sheet1\n", true},
                                           CaptionCase{"Sheet3", false}, CaptionCase{"Sheet12", false},
                                           CaptionCase{"Sheet\xD9\xA1", false},  // an Arabic-Indic digit
                                           CaptionCase{"", false}, CaptionCase{nullptr, false},
                                           CaptionCase{7, false}));

// A default sheet name neither adds a caption nor removes one already in the metadata. The "Costs"
// sheet has no rows and is dropped, so result[1] comes from the third element and must carry that
// element's own name.
TEST(XLSXParser, DefaultNameKeepsAnEarlierCaption) {
  const Json elements = {
      El("x").meta("sheet_name", "Sheet2").meta("upper_table_caption", "kept").meta("raw_table", grid({{"a"}})),
      El("y").meta("sheet_name", "Costs").meta("raw_table", Json::array()),
      El("z").meta("sheet_name", "Names").meta("raw_table", grid({{"n"}}))};
  const Json result = XLSXParser().parse(elements, Json::object());
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0]["metadata"]["upper_table_caption"], "kept");
  EXPECT_EQ(result[1]["metadata"]["upper_table_caption"], "Names");
}

// ---------------------------------------------------------------------------------------------
// PPTX

class CapturedLog : public platform::logging::Sink {
 public:
  // Accepting every level lets the low-level progress messages reach write() as well.
  bool enabled(const std::string&, platform::logging::Level) const override { return true; }
  void write(const std::string& logger, platform::logging::Level level, const std::string& message) override {
    // The level is stored as its number, so a line reads "PPTXParser 10 Parsing 5 loaded elements"
    // and one string comparison covers logger, level and message.
    lines.push_back(logger + " " + std::to_string(static_cast<int>(level)) + " " + message);
  }
  Strings lines;
};

// Scoped replacement of the logging sink: the constructor installs the recording sink and keeps
// the one set_sink returns, and the destructor puts that back. The restore therefore also happens
// when a failed ASSERT leaves the test early.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<CapturedLog>()), previous_(platform::logging::set_sink(sink_)) {}
  ~LogCapture() { platform::logging::set_sink(previous_); }
  const Strings& lines() const { return sink_->lines; }

 private:
  // Must stay declared before previous_, because members are initialised in declaration order and
  // the initialiser of previous_ passes sink_ to set_sink.
  std::shared_ptr<CapturedLog> sink_;
  std::shared_ptr<platform::logging::Sink> previous_;
};

struct PlaceholderCase {
  Json placeholder;  // null: the key is absent
  // The structure the parser must assign to an element that carries no structure of its own.
  std::string expected;
  friend void PrintTo(const PlaceholderCase& c, std::ostream* os) { *os << c.placeholder.dump(); }
};

class PPTXPlaceholders : public ::testing::TestWithParam<PlaceholderCase> {};

TEST_P(PPTXPlaceholders, GiveTheStructure) {
  El element("Slide text");
  if (!GetParam().placeholder.is_null()) element.meta("placeholder", GetParam().placeholder);
  const Json result = PPTXParser().parse(Json::array({element}), Json::object());
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["structure"], GetParam().expected);
}

// Names are compared without regard to case but are not trimmed, so "Slide_Number" is a footer
// while " TITLE" falls back to paragraph. Unknown names such as "OBJECT" fall back too. An absent
// key, an empty string, 0 and an empty array count as no placeholder and also give a paragraph; a
// non-zero number raises an error, as the last test shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, PPTXPlaceholders,
    ::testing::Values(PlaceholderCase{"TITLE", "title"}, PlaceholderCase{"CENTER_TITLE", "title"},
                      PlaceholderCase{"VERTICAL_TITLE", "title"}, PlaceholderCase{"SUBTITLE", "paragraph"},
                      PlaceholderCase{"BODY", "paragraph"}, PlaceholderCase{"VERTICAL_BODY", "paragraph"},
                      PlaceholderCase{"FOOTER", "footer"}, PlaceholderCase{"DATE", "footer"},
                      PlaceholderCase{"SLIDE_NUMBER", "footer"}, PlaceholderCase{"title", "title"},
                      PlaceholderCase{"Slide_Number", "footer"},
                      PlaceholderCase{"t\xC4\xB1tle", "title"},  // a dotless i upper-cases to I
                      PlaceholderCase{"OBJECT", "paragraph"}, PlaceholderCase{"BITMAP", "paragraph"},
                      PlaceholderCase{" TITLE", "paragraph"}, PlaceholderCase{"", "paragraph"},
                      PlaceholderCase{nullptr, "paragraph"}, PlaceholderCase{0, "paragraph"},
                      PlaceholderCase{Json::array(), "paragraph"}));

// An existing structure wins over the placeholder, so "pic" stays an image despite its TITLE. Text
// made only of whitespace is dropped even when labelled as a table, while " x " is kept with its
// spaces. Two of the five elements go, which gives two skip lines and a final count of 3.
TEST(PPTXParser, KeepsLabelledElementsDropsBlanksAndLogs) {
  LogCapture log;
  const Json elements = {El("pic").structure("image").meta("placeholder", "TITLE"),
                         El(" \t\n").structure("table"), El(" x ").meta("placeholder", "TITLE"), El(""),
                         El("chart").structure("paragraph")};
  const Json before = elements;
  const Json result = PPTXParser().parse(elements, {{"unused", 1}});
  EXPECT_EQ(structures(result), (Strings{"image", "title", "paragraph"}));
  EXPECT_EQ(texts(result), (Strings{"pic", " x ", "chart"}));
  EXPECT_EQ(elements, before);
  EXPECT_EQ(log.lines(), (Strings{"PPTXParser 10 Parsing 5 loaded elements",
                                  "PPTXParser 10 Skipping empty or unsupported chart element",
                                  "PPTXParser 10 Skipping empty or unsupported chart element",
                                  "PPTXParser 20 Finished parsing. 3 elements retained after filtering."}));
}

TEST(PPTXParser, EmptyListAndBadPlaceholder) {
  LogCapture log;
  EXPECT_EQ(PPTXParser().parse(Json::array(), Json::object()), Json::array());
  // The log is compared before the throwing call below, which runs under the same capture and
  // could add lines of its own.
  EXPECT_EQ(log.lines(), (Strings{"PPTXParser 10 Parsing 0 loaded elements",
                                  "PPTXParser 20 Finished parsing. 0 elements retained after filtering."}));
  EXPECT_THROW(PPTXParser().parse(Json::array({El("x").meta("placeholder", 5)}), Json::object()), AttributeError);
}

}  // namespace
}  // namespace sorvane::parser::document
