/*
 * Checks how slides and their charts are read from presentations written to disk for each case.
 * Helpers build a slide whose graphic frame points to a chart part, then read slide 0 back and
 * return the chart or its type name. The tests cover chart naming, the number of positions laid
 * out for declared point counts, hidden slides and nested groups, and input that must be refused
 * with ValueError.
 */
#include "platform/ooxml/pptx_presentation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ooxml/office_package_builder.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::ooxml {
namespace {

using testing::rel;
using testing::write_slides;

// `id` must match a relationship of the slide, or the frame leads to no chart part. The chart
// namespace is a short made-up one, and the tests expect the chart to be read all the same.
std::string chart_frame(const std::string& id) {
  return "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"9\" name=\"c\"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>"
         "<a:graphic><a:graphicData uri=\"c\"><c:chart xmlns:c=\"urn:c\" r:id=\"" + id + "\"/></a:graphicData></a:graphic></p:graphicFrame>";
}

std::optional<std::string> type_of(const std::string& plot) {
  const std::string chart = "<c:chartSpace xmlns:c=\"urn:c\"><c:chart><c:plotArea>" + plot + "</c:plotArea></c:chart></c:chartSpace>";
  // The target is resolved from ppt/slides, so "../charts/c.xml" names the extra part
  // ppt/charts/c.xml.
  PptxPresentation presentation(write_slides("chart.pptx", chart_frame("rC"), rel("rC", "chart", "../charts/c.xml"),
                                             {{"ppt/charts/c.xml", chart}}));
  // The checked at() turns a frame that was not read as a shape into a test failure by exception
  // instead of an invalid access.
  return presentation.read_slide(0).shapes.at(0).chart.chart_type;
}

TEST(PptxChart, TypeNamesFollowThePlotKindAndItsOptions) {
  // Missing options have expected defaults: a bare barChart is a clustered column. A line series
  // counts as having markers unless its symbol is "none". A plot kind without a name, or no plot
  // at all, gives no type and no error.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"<c:barChart><c:barDir val=\"bar\"/><c:grouping val=\"stacked\"/></c:barChart>", "BAR_STACKED"},
      {"<c:barChart><c:barDir val=\"col\"/><c:grouping val=\"percentStacked\"/></c:barChart>", "COLUMN_STACKED_100"},
      {"<c:barChart/>", "COLUMN_CLUSTERED"},
      {"<c:lineChart><c:grouping val=\"standard\"/><c:ser><c:marker><c:symbol val=\"none\"/></c:marker></c:ser></c:lineChart>", "LINE"},
      {"<c:lineChart><c:grouping val=\"stacked\"/><c:ser/></c:lineChart>", "LINE_MARKERS_STACKED"},
      {"<c:pieChart><c:ser><c:explosion val=\"10\"/></c:ser></c:pieChart>", "PIE_EXPLODED"},
      {"<c:doughnutChart><c:ser/></c:doughnutChart>", "DOUGHNUT"},
      {"<c:areaChart/>", "AREA"},
      {"<c:scatterChart><c:scatterStyle val=\"smoothMarker\"/></c:scatterChart>", "XY_SCATTER_SMOOTH"},
      {"<c:radarChart><c:radarStyle val=\"filled\"/></c:radarChart>", "RADAR_FILLED"},
      {"<c:bubbleChart><c:ser><c:bubble3D val=\"1\"/></c:ser></c:bubbleChart>", "BUBBLE_THREE_D_EFFECT"},
      {"<c:surfaceChart/>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [plot, expected] : cases) EXPECT_EQ(type_of(plot), expected) << plot;
}

// A declared point count is a claim; the points are the data. A count far beyond the points
// given lays out the positions up to the last point given, for categories and values alike, and
// the chart is still read.
TEST(PptxChart, PointCountFarBeyondThePointsGivenReachesTheLastPoint) {
  // Counts are passed as text so that values too large for common integer types can be tried. Both
  // caches hold the same three points, with indexes 0 to 2, and `extra_value` adds a further point
  // to the values alone.
  const auto read = [](const std::string& category_count, const std::string& value_count,
                       const std::string& extra_value = "") {
    const auto points = [](const std::string& count) {
      return "<c:ptCount val=\"" + count + "\"/><c:pt idx=\"0\"><c:v>1</c:v></c:pt><c:pt idx=\"1\"><c:v>2</c:v></c:pt>"
             "<c:pt idx=\"2\"><c:v>3</c:v></c:pt>";
    };
    const std::string chart = "<c:chartSpace xmlns:c=\"urn:c\"><c:chart><c:plotArea><c:barChart><c:ser>"
                              "<c:cat><c:strRef><c:strCache>" + points(category_count) + "</c:strCache></c:strRef></c:cat>"
                              "<c:val><c:numRef><c:numCache>" + points(value_count) + extra_value +
                              "</c:numCache></c:numRef></c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>";
    PptxPresentation presentation(write_slides("counts.pptx", chart_frame("rC"), rel("rC", "chart", "../charts/c.xml"),
                                               {{"ppt/charts/c.xml", chart}}));
    return presentation.read_slide(0).shapes.at(0).chart;
  };
  struct Case {
    std::string category_count, value_count, extra_value;
    size_t categories, values;
    std::optional<double> last;
  };
  // The rows pin the boundary from both sides. Three points with a count of 16387, which is 3 +
  // 16384, keep all the positions, while 16388 falls back to the last point given, so 3. With a
  // fourth point at index 16387 there are 16388 positions, which is 4 + 16384 and still allowed;
  // index 16388 would need one more, so that point is dropped. A count below the points given cuts
  // them: 2 leaves two values.
  const Case cases[] = {
      {"3", "3", "", 3, 3, 3.0},
      {"5", "2", "", 5, 2, 2.0},
      {"16387", "3", "", 16387, 3, 3.0},
      {"16388", "3", "", 3, 3, 3.0},
      {"3", "16388", "", 3, 3, 3.0},
      {"2147483647", "18446744073709551615", "", 3, 3, 3.0},
      // A point further on stretches the positions to it, while they stay within a table side of
      // the points they hold; one further still is left out.
      {"3", "2147483647", "<c:pt idx=\"9\"><c:v>4</c:v></c:pt>", 3, 10, 4.0},
      {"3", "2147483647", "<c:pt idx=\"16387\"><c:v>4</c:v></c:pt>", 3, 16388, 4.0},
      {"3", "2147483647", "<c:pt idx=\"16388\"><c:v>4</c:v></c:pt>", 3, 3, 3.0},
  };
  for (const Case& c : cases) {
    const PptxChart chart = read(c.category_count, c.value_count, c.extra_value);
    EXPECT_EQ(chart.chart_type, "COLUMN_CLUSTERED");
    EXPECT_EQ(chart.categories.size(), c.categories) << c.category_count;
    // These two assertions stop the test before series[0] or back() could touch an empty vector.
    ASSERT_EQ(chart.series.size(), 1u);
    ASSERT_EQ(chart.series[0].values.size(), c.values) << c.value_count << c.extra_value;
    EXPECT_EQ(chart.series[0].values.back(), c.last) << c.value_count << c.extra_value;
    // An overstated count is not reported as a data error.
    EXPECT_EQ(chart.data_error, "");
  }
}

TEST(PptxSlides, ShowAttributeAndGroupMembers) {
  // The paragraph holds a run, a line break and a field, which together must read as "x\n7". The
  // placeholder has no type attribute, which is expected to come back as "OBJECT".
  const std::string text_box = "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"t\"/><p:cNvSpPr/><p:nvPr><p:ph/></p:nvPr></p:nvSpPr>"
                               "<p:txBody><a:p><a:r><a:t>x</a:t></a:r><a:br/><a:fld id=\"f\"><a:t>7</a:t></a:fld></a:p></p:txBody></p:sp>";
  // One text box sits two groups deep and the other one group deep, so finding two shapes shows
  // that members are lifted out at both depths and that the groups themselves are not listed.
  const std::string group = "<p:grpSp><p:nvGrpSpPr/><p:grpSp>" + text_box + "</p:grpSp>" + text_box + "</p:grpSp>";
  // Both "0" and "false" hide a slide, while an unknown value such as "odd" leaves it shown.
  for (const auto& [attribute, hidden] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {" show=\"1\"", false}, {" show=\"0\"", true}, {" show=\"false\"", true}, {" show=\"odd\"", false}}) {
    PptxPresentation presentation(write_slides("show.pptx", group, "", {}, attribute));
    // With false as the second argument, a hidden slide comes back flagged but with no shapes.
    const PptxSlide slide = presentation.read_slide(0, false);
    EXPECT_EQ(slide.hidden, hidden) << attribute;
    if (hidden) {
      EXPECT_TRUE(slide.shapes.empty());
      continue;
    }
    ASSERT_EQ(slide.shapes.size(), 2u);
    EXPECT_EQ(slide.shapes[0].text_frame.text(), "x\n7");
    EXPECT_EQ(slide.shapes[0].placeholder_type, "OBJECT");
  }
}

TEST(PptxSlides, RefusesDeepGroupsAndDoctypes) {
  std::string deep = "";
  // Each pass wraps the previous text once more, giving 300 nested groups with no shape inside, so
  // the depth alone must cause the refusal.
  for (int i = 0; i < 300; ++i) deep = "<p:grpSp>" + deep + "</p:grpSp>";
  // Opening stays outside EXPECT_THROW because it has to succeed; the refusal belongs to reading
  // the slide.
  PptxPresentation presentation(write_slides("deep.pptx", deep));
  EXPECT_THROW(presentation.read_slide(0), ValueError);
  const std::string doctype =
      "<?xml version=\"1.0\"?><!DOCTYPE p:sld [<!ENTITY e \"x\">]><p:sld xmlns:p=\"urn:p\">&e;</p:sld>";
  // Listed by hand because write_slides puts its text inside a root element of its own, whereas a
  // DOCTYPE has to come before the root. The package has no content types part, and opening it is
  // still expected to work.
  PptxPresentation replaced(testing::write_zip(
      "doctype2.pptx",
      {{"_rels/.rels", testing::rels_xml(rel("rId1", "officeDocument", "ppt/presentation.xml"))},
       {"ppt/presentation.xml", std::string("<p:presentation ") + testing::kSlideNs +
                                    "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/></p:sldIdLst></p:presentation>"},
       {"ppt/_rels/presentation.xml.rels", testing::rels_xml(rel("rId1", "slide", "slides/slide1.xml"))},
       {"ppt/slides/slide1.xml", doctype}}));
  EXPECT_THROW(replaced.read_slide(0), ValueError);
}

}  // namespace
}  // namespace sorvane::platform::ooxml
