/*
 * Checks how PythonPPTXLoader turns parsed tables and charts into element content, and how it
 * delivers the elements of a whole deck. The table and chart tests build their input in memory and
 * compare the exact result. The load tests go through CountingLoader, so that the number of class
 * name lookups can be compared along with the elements, whether a deck is read or refused.
 */
#include "sorvane/loader/pptx/python_pptx_loader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "sorvane/loader/exception/unsupported_file_extension_error.hpp"

namespace sorvane::loader::pptx {
namespace {

using platform::ooxml::PptxChart;
using platform::ooxml::PptxTable;
using platform::ooxml::PptxTableCell;

// Marks a cell as a merge origin only if it is not itself covered and spans more than one row or
// column: cell("down", 2, 1) is an origin, cell("", 1, 1, true) is not.
PptxTableCell cell(std::string text, std::uint64_t height = 1, std::uint64_t width = 1, bool spanned = false) {
  PptxTableCell out;
  out.text = std::move(text);
  out.span_height = height;
  out.span_width = width;
  out.is_spanned = spanned;
  out.is_merge_origin = !spanned && (height > 1 || width > 1);
  return out;
}

TEST(NormalizeTable, CopiesMergedTextsAndClampsSpansToTheGrid) {
  PptxTable table;
  table.row_count = 3;
  table.column_count = 3;
  // "head" fills two columns of the first row. "corner" claims 9 x 9 from the last column, where
  // only three rows and one column remain, so its text must stop at the grid's edge.
  table.cells = {
      {cell(" head ", 1, 2), cell("", 1, 1, true), cell("corner", 9, 9)},
      {cell("down", 2, 1), cell(" a\nb "), cell("", 1, 1, true)},
      {cell("", 1, 1, true), cell("c"), cell("", 1, 1, true)},
  };
  const PythonPPTXLoader loader;
  EXPECT_EQ(loader.normalize_table(table), (Table{{"head", "head", "corner"}, {"down", "a\nb", "corner"}, {"down", "c", "corner"}}));
}

TEST(ChartElement, TextsForDataNoDataAndUnreadableCharts) {
  const PythonPPTXLoader loader;
  const model::ElementMetadata slide("s", "pptx", "t");
  PptxChart chart;
  chart.has_title = true;
  // A title of blanks counts as no title, hence "Untitled Chart" below.
  chart.title = "  ";
  chart.plot_count = 1;
  chart.chart_type = "PIE";
  chart.categories = {"a", "b"};
  // An unnamed series is named by its position among all series, so the third becomes "Series 2"
  // although it is only the second without a name. Null values and values missing at the end of a
  // series both become empty cells.
  chart.series = {{"", {1.5, std::nullopt}}, {"Named", {2.0}}, {"", {}}};
  model::Element element = loader.extract_chart_element(chart, slide);
  EXPECT_EQ(element.structure, "paragraph");
  EXPECT_EQ(element.text.substr(0, 24), "[Chart: Untitled Chart]\n");
  EXPECT_EQ(element.text.substr(element.text.size() - 11), "\n\nType: PIE");
  EXPECT_EQ(*element.metadata.find("raw_chart_table"),
            Json::parse(R"([["Category","Series 0","Named","Series 2"],["a","1.5","2.0",""],["b","","",""]])"));

  // Without categories there is no table even though the series are still set; the metadata then
  // holds an empty array, not a missing key.
  chart.categories.clear();
  element = loader.extract_chart_element(chart, slide);
  EXPECT_EQ(element.text, "[Chart: Untitled Chart]\nType: PIE\n(No data or empty plot)");
  EXPECT_EQ(*element.metadata.find("raw_chart_table"), Json::array());

  // With no chart type the element keeps only the title, and its metadata stays equal to the
  // slide's, without a raw_chart_table.
  chart.chart_type.reset();
  chart.title = "T";
  element = loader.extract_chart_element(chart, slide);
  EXPECT_EQ(element.text, "[Unsupported Chart: T]");
  EXPECT_EQ(element.metadata, slide);
}

// Counts the lookups of its class name: in the host each one takes the host's lock, so a
// load must not make one per shape.
class CountingLoader : public PythonPPTXLoader {
 public:
  std::string type_name() const override {
    ++lookups;
    return "PythonPPTXLoader";
  }
  // Mutable because type_name is const and still has to count.
  mutable std::atomic<int> lookups{0};
};

// Two loads of one deck differ in their load time, which must go before they are compared. The
// parameter is a copy, so the caller's elements keep theirs.
Json without_load_time(Json elements) {
  for (auto& element : elements) element["metadata"].erase("loaded_datetime");
  return elements;
}

TEST(PythonPPTXLoad, HandsOverTheElementsOfLoadInOrderNamingTheLoggerOnce) {
  const std::string deck = std::string(SORVANE_FIXTURES) + "/pptx/many.pptx";
  CountingLoader loader;
  Json handed = Json::array();
  loader.load_each(deck, Json::object(), [&](Json&& element) { handed.push_back(std::move(element)); });
  EXPECT_EQ(loader.lookups, 1);
  ASSERT_EQ(handed.size(), 306u);
  EXPECT_EQ(handed[0]["text"], "Slide 1 point 0\nsecond line");
  EXPECT_EQ(handed[305]["structure"], "image");
  EXPECT_EQ(handed[305]["metadata"]["slide_number"], 3);
  EXPECT_EQ(without_load_time(handed), without_load_time(loader.load(deck, nullptr, Json::object())));
  // The count runs on from the first load: one lookup for load_each and one more for load.
  EXPECT_EQ(loader.lookups, 2);
}

TEST(PythonPPTXLoad, RefusesAnotherExtensionBeforeHandingOverAnything) {
  CountingLoader loader;
  int handed = 0;
  EXPECT_THROW(loader.load_each("/tmp/deck.ppt", Json::object(), [&](Json&&) { ++handed; }),
               exception::UnsupportedFileExtensionError);
  EXPECT_EQ(handed, 0);
  // No lookup at all shows that the extension is refused before the logger is named.
  EXPECT_EQ(loader.lookups, 0);
}

}  // namespace
}  // namespace sorvane::loader::pptx
