/*
 * Checks how the flat HTML parser derives an element's structure from its list of tags, and that
 * parse leaves its input untouched and rejects malformed items.
 */
#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "sorvane/parser/html/flat/html_flat_parser.hpp"

using sorvane::Json;
using sorvane::parser::html::flat::HTMLFlatParser;

// A closing img beats the earlier header, yet header beats a closing h1. Non-string entries are
// skipped, and an empty or null list gives a paragraph.
TEST(HTMLFlatParser, MediaTagWinsOnlyAsOwnTag) {
  EXPECT_EQ(HTMLFlatParser::structure_of(Json{"header", "img"}), "image");
  EXPECT_EQ(HTMLFlatParser::structure_of(Json{"header", "h1"}), "header");
  EXPECT_EQ(HTMLFlatParser::structure_of(Json{"img", "h1"}), "image");
  EXPECT_EQ(HTMLFlatParser::structure_of(Json{"span", 3, "h2"}), "heading 2");
  EXPECT_EQ(HTMLFlatParser::structure_of(Json::array()), "paragraph");
  EXPECT_EQ(HTMLFlatParser::structure_of(Json()), "paragraph");
}

// An item without metadata and an item that is not an object raise different errors.
TEST(HTMLFlatParser, ParseCopiesAndReportsBadItems) {
  HTMLFlatParser parser;
  const Json given = Json::parse(R"([{"text":"a","metadata":{"html_tags":["table","td"]}}])");
  const Json out = parser.parse(given, Json::object());
  EXPECT_EQ(out[0]["structure"], "table");
  EXPECT_FALSE(given[0].contains("structure"));
  EXPECT_THROW(parser.parse(Json::parse(R"([{"text":"a"}])"), Json::object()), sorvane::MissingKeyError);
  EXPECT_THROW(parser.parse(Json::parse(R"(["a"])"), Json::object()), sorvane::TypeError);
}
