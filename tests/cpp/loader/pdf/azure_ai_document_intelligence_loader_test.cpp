/*
 * Checks two steps of the PDF loader that need no service call: placing figures among the textual
 * elements and turning the tables of an analysis result into elements. The placement tests build
 * elements with `element` and check the pairwise comparison first, then the merge of two whole
 * lists. The table test feeds in a small analysis result as JSON.
 */
#include "sorvane/loader/pdf/azure_ai_document_intelligence_loader.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::pdf {
namespace {

using Loader = AzureAIDocumentIntelligenceLoader;

// Without `index_key` the element carries no paragraph index, as a table does, and its place on a
// page has to follow from the coordinates.
model::Element element(const std::string& text, Json page, std::vector<int> coordinates, const char* index_key = nullptr,
                       int index = 0) {
  model::ElementMetadata metadata("s", "pdf", "t");
  metadata.set("page_number", std::move(page));
  metadata.set("coordinates", Json(coordinates));
  if (index_key) metadata.set(index_key, index);
  return model::Element(text, std::move(metadata));
}

std::vector<std::string> texts(const std::vector<model::Element>& elements) {
  std::vector<std::string> out;
  for (const auto& e : elements) out.push_back(e.text);
  return out;
}

TEST(AzureFigurePlacement, PagesThenParagraphIndexesThenEdges) {
  const auto figure = element("F", 2, {0, 10, 50, 40}, "last_paragraph_index", 5);
  const auto no_reference = element("G", 2, {0, 10, 50, 40}, "last_paragraph_index", -1);
  struct Case {
    model::Element figure;
    model::Element text;
    bool before;
  };
  // The page decides first, whatever the indexes say: paragraph 9 on page 1 still precedes the
  // figure on page 2. On the same page the figure follows the paragraph it refers to, 5, and
  // precedes 6. Against a table, the figure's third coordinate, 50, meets the table's fourth: at
  // 50 the table goes first, at 51 the figure does.
  const Case cases[] = {
      {figure, element("p1", 1, {0, 1, 900, 0}, "paragraph_index", 9), false},
      {figure, element("p3", 3, {0, 1, 1, 0}, "paragraph_index", 0), true},
      {figure, element("p5", 2, {0, 1, 1, 0}, "paragraph_index", 5), false},  // equal: text first
      {figure, element("p6", 2, {0, 1, 1, 0}, "paragraph_index", 6), true},
      {figure, element("table", 2, {0, 1, 90, 50}), false},                     // edges equal: text first
      {figure, element("table", 2, {0, 1, 90, 51}), true},
      {no_reference, element("p9", 2, {0, 1, 90, 60}, "paragraph_index", 1), true},
  };
  for (const auto& c : cases) EXPECT_EQ(Loader::_is_figure_before_textual_element(nullptr, c.figure, c.text), c.before) << c.text.text;
}

TEST(AzureFigurePlacement, MergesInOnePassKeepingBothOrders) {
  const std::vector<model::Element> textual = {element("a", 1, {0, 1, 10, 0}, "paragraph_index", 0),
                                  element("b", 2, {0, 1, 10, 0}, "paragraph_index", 4),
                                  element("c", 2, {0, 1, 10, 0}, "paragraph_index", 5),
                                  element("d", 2, {0, 1, 10, 0}, "paragraph_index", 6),
                                  element("e", 3, {0, 1, 10, 0}, "paragraph_index", 7)};
  // The figures are deliberately out of page order. F1 goes between "c" (5) and "d" (6). F2 on
  // page 9 waits until the text is used up, and F3 comes after it although its page is 1, because
  // the merge keeps the order it is given and does not sort.
  const std::vector<model::Element> figures = {element("F1", 2, {0, 1, 10, 0}, "last_paragraph_index", 5),
                                  element("F2", 9, {0, 1, 10, 0}, "last_paragraph_index", -1),
                                  element("F3", 1, {0, 1, 10, 0}, "last_paragraph_index", 0)};
  EXPECT_EQ(texts(Loader::_merge_figures_with_textual_elements(nullptr, textual, figures)),
            (std::vector<std::string>{"a", "b", "c", "F1", "d", "e", "F2", "F3"}));
  EXPECT_EQ(texts(Loader::_merge_figures_with_textual_elements(nullptr, {}, figures)),
            (std::vector<std::string>{"F1", "F2", "F3"}));
  EXPECT_EQ(texts(Loader::_merge_figures_with_textual_elements(nullptr, textual, {})),
            (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // An element without a page number cannot be placed and is refused, not treated as belonging to
  // some page.
  model::ElementMetadata bare("s", "pdf", "t");
  const model::Element without_page("x", bare);
  EXPECT_THROW(Loader::_is_figure_before_textual_element(nullptr, without_page, textual[0]), AttributeError);
}

// A missing span counts as 1. "A" fills column 0 of both rows and "B" covers columns 1 and 2 of
// the first, until "C" takes over column 2. The two positions no cell covers become empty text.
TEST(AzureTables, SpannedCellsRepeatAndLaterCellsWin) {
  const Json analysis = Json::parse(R"({"tables": [{"rowCount": 2, "columnCount": 3, "cells": [
      {"rowIndex": 0, "columnIndex": 0, "rowSpan": 2, "content": "A"},
      {"rowIndex": 0, "columnIndex": 1, "columnSpan": 2, "content": "B"},
      {"rowIndex": 0, "columnIndex": 2, "content": "C"}],
      "boundingRegions": [{"pageNumber": 1, "polygon": [0, 0, 1, 0, 1, 1, 0, 1]}]}]})");
  const model::ElementMetadata base("s", "pdf", "t");
  const std::vector<model::Element> tables = Loader::_extract_tables(nullptr, analysis, base);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(*tables[0].metadata.find("raw_table"), Json::parse(R"([["A", "B", "C"], ["A", "", ""]])"));
  EXPECT_EQ(*tables[0].metadata.find("caption"), Json(nullptr));
  // The polygon is a square with sides of 1, and each 1 becomes 72 in the stored coordinates.
  EXPECT_EQ(*tables[0].metadata.find("coordinates"), Json::parse("[0, 72, 72, 0]"));
  // No cell contains 0, so a match must come from the numbering that the text form adds to the
  // table.
  EXPECT_NE(tables[0].text.find("| 0 "), std::string::npos) << tables[0].text;
}

}  // namespace
}  // namespace sorvane::loader::pdf
