/*
 * Tests how the DOCX parser turns a paragraph's style name into a structure. Single elements run
 * through a table of style names, with the heading test the loaders use checked against the same
 * table. Further tests cover elements that arrive labelled, blank text, and the kinds of error for
 * bad input.
 */
#include "sorvane/parser/document/docx_parser.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "parser/parser_test_support.hpp"
#include "base/errors.hpp"

namespace sorvane::parser::document {
namespace {

using testing::El;
using testing::structures;
using testing::texts;

struct StyleNameCase {
  Json style_name;  // null: the key is absent
  std::string expected;
  // GoogleTest finds this by argument-dependent lookup and prints the style name of a failing case
  // with it.
  friend void PrintTo(const StyleNameCase& c, std::ostream* os) { *os << c.style_name.dump(); }
};

class DOCXStyleNames : public ::testing::TestWithParam<StyleNameCase> {};

TEST_P(DOCXStyleNames, GiveTheStructure) {
  El element("Some text");
  if (!GetParam().style_name.is_null()) element.meta("style_name", GetParam().style_name);
  const Json result = DOCXParser().parse(Json::array({element}), Json::object());
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["structure"], GetParam().expected);
  // The style name is read but not consumed: metadata comes out as it went in.
  EXPECT_EQ(result[0]["metadata"], Json(element)["metadata"]);
  // The loaders ask the same of a style name when they tell a table of data from page layout.
  if (GetParam().style_name.is_string()) {
    // rfind with position 0 is a prefix test, so "title" counts as no heading here.
    EXPECT_EQ(DOCXParser::is_heading_style(GetParam().style_name.get<std::string>()),
              GetParam().expected.rfind("heading ", 0) == 0);
  }
}

// A heading is the exact word "Heading", optional white space, digits and optional trailing white
// space, with a value from 1 to 6. Leading zeros do not count, however many: "Heading 01" is level
// 1, while "Heading 10" is a paragraph. Empty and false values that are not strings, such as 0 or
// an empty list, give a paragraph instead of an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, DOCXStyleNames,
    ::testing::Values(StyleNameCase{"Heading 1", "heading 1"}, StyleNameCase{"Heading 6", "heading 6"},
                      StyleNameCase{"Heading 7", "paragraph"}, StyleNameCase{"Heading 0", "paragraph"},
                      StyleNameCase{"Heading 10", "paragraph"}, StyleNameCase{"Heading1", "heading 1"},
                      StyleNameCase{"Heading 01", "heading 1"}, StyleNameCase{"Heading  3 ", "heading 3"},
                      StyleNameCase{"Heading\xC2\xA0" "2", "heading 2"},  // a no-break space is white space
                      StyleNameCase{"Heading", "paragraph"}, StyleNameCase{"Heading Body", "paragraph"},
                      StyleNameCase{"Heading 1 Char", "paragraph"}, StyleNameCase{"Heading -1", "paragraph"},
                      StyleNameCase{"Heading +1", "paragraph"}, StyleNameCase{"Heading 000000000000000000001", "heading 1"},
                      StyleNameCase{"heading 1", "paragraph"}, StyleNameCase{" Heading 1", "paragraph"},
                      StyleNameCase{"Title", "title"}, StyleNameCase{"Title 1", "paragraph"},
                      StyleNameCase{"title", "paragraph"}, StyleNameCase{"Header", "header"},
                      StyleNameCase{"Footer", "footer"}, StyleNameCase{"Subtitle", "paragraph"},
                      StyleNameCase{"Normal", "paragraph"}, StyleNameCase{"", "paragraph"},
                      StyleNameCase{nullptr, "paragraph"}, StyleNameCase{Json::array(), "paragraph"},
                      StyleNameCase{0, "paragraph"}, StyleNameCase{false, "paragraph"}));

TEST(DOCXParser, LabelledElementsKeepTheirStructure) {
  // The marker for an unlabelled element is matched by case: "Uncategorized" with a capital counts
  // as a label, so its Title style is not applied.
  const Json elements = {El("cell").structure("table").meta("style_name", "Heading 1"),
                         El("top").structure("header").meta("style_name", "Title"),
                         El("pic").structure("image"), El("odd").structure("Uncategorized").meta("style_name", "Title")};
  EXPECT_EQ(structures(DOCXParser().parse(elements, Json::object())),
            (std::vector<std::string>{"table", "header", "image", "Uncategorized"}));
}

TEST(DOCXParser, BlankElementsAreDroppedWhateverTheirStructure) {
  // The third text is a no-break space and an em space in UTF-8, which count as blank too. Text
  // that stays is not trimmed: " a " keeps its spaces.
  const Json elements = {El(""), El(" \t\n"), El("\xC2\xA0\xE2\x80\x83").structure("table"), El(" a "),
                         El("\n").structure("header"), El("b").structure("image"), El("")};
  const Json before = elements;
  const Json result = DOCXParser().parse(elements, {{"header_footer_tolerance", 3}});
  EXPECT_EQ(texts(result), (std::vector<std::string>{" a ", "b"}));
  EXPECT_EQ(structures(result), (std::vector<std::string>{"paragraph", "image"}));
  EXPECT_EQ(elements, before);
  EXPECT_EQ(DOCXParser().parse(Json::array(), Json::object()), Json::array());
}

TEST(DOCXParser, BadInput) {
  DOCXParser parser;
  // A style name that is neither a string nor empty or zero is refused, unlike the 0 and the empty
  // list in the table above.
  EXPECT_THROW(parser.parse(Json::array({El("x").meta("style_name", 3)}), Json::object()), TypeError);
  EXPECT_THROW(parser.parse(Json::array({El("x").meta("style_name", {"Heading 1"})}), Json::object()), TypeError);
  Json no_text = El("x");
  no_text.erase("text");
  EXPECT_THROW(parser.parse(Json::array({no_text}), Json::object()), MissingKeyError);
  Json no_source = El("x");
  // A missing text is a missing key, but a missing declared metadata field is a validation
  // failure.
  no_source["metadata"].erase("source");
  EXPECT_THROW(parser.parse(Json::array({no_source}), Json::object()), ValidationError);
}

}  // namespace
}  // namespace sorvane::parser::document
