/*
 * Checks how TableCaptionParser reacts when a derived class overrides one of its steps and answers
 * wrongly. Each small struct breaks one step: it says True where the list has no neighbour left,
 * or it shortens the list that a pass must keep at its length. refusal_of runs such a parser over
 * one fixed list with shared options and returns the error text. The tests compare that text in
 * full, because it has to name the step, the index and the counts.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/errors.hpp"
#include "sorvane/parser/table/table_caption_parser.hpp"

using sorvane::Json;
using sorvane::parser::table::GatheredCaption;
using sorvane::parser::table::TableCaptionParser;

namespace {

// A list that starts and ends with a table, a paragraph between them.
Json table_paragraph_table() {
  Json out = Json::array();
  // Tables at both ends put the faults at known places: index 0 has nothing above it and index 2
  // nothing below it.
  for (const auto& [text, structure] : {std::pair{"T1", "table"}, {"p", "paragraph"}, {"T2", "table"}}) {
    Json element = Json::object();
    element["text"] = text;
    element["structure"] = structure;
    element["metadata"] = Json::parse(R"({"source":"s","source_type":"pdf","loaded_datetime":"2024-01-01"})");
    out.push_back(element);
  }
  return out;
}

// The limit of 9 is larger than the three-element list, so gathering runs into the end of the list
// before it reaches the limit.
Json both_passes() { return Json::parse(R"({"lower_element_is_caption": true, "max_caption_elements": 9})"); }

// Steps as a derived class (a host's, say) may answer them: True everywhere, or a pass that
// gives back fewer records than it got.
struct AlwaysUpperTable : TableCaptionParser {
  bool is_table_with_upper_caption(const Elements&, size_t) const override { return true; }
};
struct AlwaysLowerTable : TableCaptionParser {
  bool is_table_with_lower_caption(const Elements&, size_t) const override { return true; }
};
// For the table at index 2 this joins elements 1 and 0, and then still answers True with nothing
// left above. That is where the 2 caption elements in the message come from.
struct AlwaysJoinsAbove : TableCaptionParser {
  bool can_include_previous_element(const Elements&, const GatheredCaption&, size_t, size_t,
                                    const sorvane::model::CallOptions&) const override {
    return true;
  }
};
// The mirror case: the table at index 0 joins elements 1 and 2 and then runs out below.
struct AlwaysJoinsBelow : TableCaptionParser {
  bool can_include_next_element(const Elements&, const GatheredCaption&, size_t, size_t, size_t,
                                const sorvane::model::CallOptions&) const override {
    return true;
  }
};
struct DropsARecord : TableCaptionParser {
  void extract_upper_table_caption(Elements& elements, const sorvane::model::CallOptions&) const override {
    // The pass works on the list in place, so removing a record here is what the caller gets back:
    // 2 of 3.
    elements.pop_back();
  }
};
struct EmptiesTheList : TableCaptionParser {
  void extract_upper_table_caption(Elements& elements, const sorvane::model::CallOptions&) const override {
    // The extreme case, in which no record is left to index at all.
    elements.clear();
  }
};

// Takes the parser by reference so that the overridden steps stay in effect. An error other than
// ValueError escapes and fails the test, and a run without an error yields a text that matches no
// expected message.
std::string refusal_of(TableCaptionParser& parser) {
  try {
    parser.parse(table_paragraph_table(), both_passes());
  } catch (const sorvane::ValueError& error) {
    return error.what();
  }
  return "no error";
}

}  // namespace

TEST(TableCaptionParser, AStepAnsweringTrueOutsideTheListIsRefusedByName) {
  AlwaysUpperTable upper;
  // The messages give the step a leading underscore, unlike the C++ method, so renaming a method
  // doesn't by itself change them.
  EXPECT_EQ(refusal_of(upper), "_is_table_with_upper_caption answered True for index 0, but no element is above it");
  AlwaysLowerTable lower;
  EXPECT_EQ(refusal_of(lower), "_is_table_with_lower_caption answered True for index 2, but no element is below it");
  AlwaysJoinsAbove above;
  EXPECT_EQ(refusal_of(above),
            "_can_include_previous_element answered True for index 2, but no element is left above its 2 caption "
            "elements");
  AlwaysJoinsBelow below;
  EXPECT_EQ(refusal_of(below),
            "_can_include_next_element answered True for index 0, but no element is left below its 2 caption elements");
}

TEST(TableCaptionParser, APassGivingBackFewerRecordsIsRefusedByName) {
  DropsARecord drops;
  EXPECT_EQ(refusal_of(drops),
            "_extract_upper_table_caption returned 2 elements for a search list of 3; the pass keeps the list's length");
  EmptiesTheList empties;
  EXPECT_EQ(refusal_of(empties),
            "_extract_upper_table_caption returned 0 elements for a search list of 3; the pass keeps the list's length");
}
