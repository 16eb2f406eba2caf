/*
 * Tests how the Google Docs parser maps a named style type to a structure. A table of values runs
 * through single-element documents, then a mixed list checks that labels are kept and blanks
 * dropped, and last come the values that cannot serve as a lookup key.
 */
#include "sorvane/parser/document/google_docs_json_parser.hpp"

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

struct NamedStyleCase {
  Json named_style_type;  // null: the key is absent
  std::string expected;
  // Names a failing case by its style type in GoogleTest's output.
  friend void PrintTo(const NamedStyleCase& c, std::ostream* os) { *os << c.named_style_type.dump(); }
};

class GoogleDocsNamedStyles : public ::testing::TestWithParam<NamedStyleCase> {};

TEST_P(GoogleDocsNamedStyles, GiveTheStructure) {
  El element("Some text");
  if (!GetParam().named_style_type.is_null()) element.meta("named_style_type", GetParam().named_style_type);
  const Json result = GoogleDocsJSONParser().parse(Json::array({element}), Json::object());
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["structure"], GetParam().expected);
  EXPECT_EQ(result[0]["metadata"], Json(element)["metadata"]);
}

// The style type is looked up as a whole: a trailing space, lower case or a level of 7 finds
// nothing and gives a paragraph. Numbers and booleans find nothing either and are no error, and an
// empty object is treated like an absent key.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoogleDocsNamedStyles,
    ::testing::Values(NamedStyleCase{"TITLE", "title"}, NamedStyleCase{"SUBTITLE", "paragraph"},
                      NamedStyleCase{"HEADING_1", "heading 1"}, NamedStyleCase{"HEADING_2", "heading 2"},
                      NamedStyleCase{"HEADING_3", "heading 3"}, NamedStyleCase{"HEADING_4", "heading 4"},
                      NamedStyleCase{"HEADING_5", "heading 5"}, NamedStyleCase{"HEADING_6", "heading 6"},
                      NamedStyleCase{"HEADING_7", "paragraph"}, NamedStyleCase{"NORMAL_TEXT", "paragraph"},
                      NamedStyleCase{"title", "paragraph"}, NamedStyleCase{"HEADING_1 ", "paragraph"},
                      NamedStyleCase{"HEADING", "paragraph"}, NamedStyleCase{"", "paragraph"},
                      NamedStyleCase{nullptr, "paragraph"}, NamedStyleCase{1, "paragraph"},
                      NamedStyleCase{true, "paragraph"}, NamedStyleCase{Json::object(), "paragraph"}));

TEST(GoogleDocsJSONParser, LabelledElementsKeepTheirStructureAndBlanksAreDropped) {
  // The first element shows that a label wins over a TITLE style, and the empty image that blank
  // text is dropped in spite of a label.
  const Json elements = {El("h").structure("header").meta("named_style_type", "TITLE"),
                         El("f").structure("footer"), El(" t ").structure("table"), El("").structure("image"),
                         El("\t\n "), El(" Body ").meta("named_style_type", "NORMAL_TEXT")};
  const Json before = elements;
  const Json result = GoogleDocsJSONParser().parse(elements, {{"anything", true}});
  EXPECT_EQ(structures(result), (std::vector<std::string>{"header", "footer", "table", "paragraph"}));
  // Blankness is judged on the text, but the kept text is not trimmed.
  EXPECT_EQ(texts(result), (std::vector<std::string>{"h", "f", " t ", " Body "}));
  EXPECT_EQ(elements, before);
}

TEST(GoogleDocsJSONParser, UnhashableStyleTypeIsATypeError) {
  // The list holds a valid style name and still fails: a list is not unwrapped.
  EXPECT_THROW(GoogleDocsJSONParser().parse(Json::array({El("x").meta("named_style_type", {"TITLE"})}),
                                            Json::object()),
               TypeError);
  // A filled object fails, while the empty one in the table above gives a paragraph.
  EXPECT_THROW(GoogleDocsJSONParser().parse(Json::array({El("x").meta("named_style_type", {{"a", 1}})}),
                                            Json::object()),
               TypeError);
}

}  // namespace
}  // namespace sorvane::parser::document
