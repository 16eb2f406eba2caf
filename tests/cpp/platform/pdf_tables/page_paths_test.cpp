// Painted paths read by the PDF layer and typed as the table finders need them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pdf_layout/pdf_document.hpp"
#include "platform/pdf_layout/pdf_document_error.hpp"
#include "platform/pdf_tables/page_objects.hpp"

namespace sorvane::platform::pdf_tables {
namespace {

namespace fs = std::filesystem;
using pdf_layout::PathObject;

// A one-page PDF (300 by 400) with the given content stream and, as object 4, a form XObject
// /Fm1 holding `form_content`.
class PathPdf {
 public:
  explicit PathPdf(const std::string& content, const std::string& form_content = "") {
    // Numbers follow from position here too: the form must stay fourth and the page's content
    // fifth, as the page refers to them by number. The form's matrix moves what it draws 100 to
    // the right.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << /XObject << /Fm1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 300 400] /Matrix [1 0 0 1 100 0] /Length " +
            std::to_string(form_content.size()) + " >>\nstream\n" + form_content + "\nendstream",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
      // This must come before the append, or the table would point past the start of the object.
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    static int counter = 0;
    // The counter is shared by all instances, so two files alive at once in one process get
    // different names.
    path_ = fs::temp_directory_path() / ("sorvane_paths_" + std::to_string(counter++) + "_" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(path_, std::ios::binary) << out;
  }
  ~PathPdf() { fs::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

// The paths are returned by value, so they remain usable after the document and its file are gone.
// Locals are destroyed in reverse order: the document goes first, then the file is deleted.
std::vector<PathObject> paths_of(const std::string& content, const std::string& form = "", bool read = true) {
  PathPdf file(content, form);
  pdf_layout::PdfDocument document(file.path());
  // The switch has to be set before read_page, which fills paths only when it is on.
  document.set_read_paths(read);
  return document.read_page(0).paths;
}

TEST(PagePaths, SubpathsAreTypedAsLayoutAnalysisTypesThem) {
  struct Case {
    std::string content;
    std::vector<PathObject::Kind> kinds;
  };
  // A rectangle is five points with square corners, the last equal to the first, whether "h", "s"
  // or a drawn line brings the path back. "h s" closes twice and adds a sixth point, which makes
  // it a curve. A line of two points stays a line when closed. "n" ends the path without painting
  // it, so after "W n" only the second line is left.
  const std::vector<Case> cases = {
      {"10 20 100 50 re f", {PathObject::Kind::Rect}},
      {"0 0 m 100 0 l S", {PathObject::Kind::Line}},
      {"0 0 m 100 0 l h S", {PathObject::Kind::Line}},
      {"0 0 m 100 0 l 100 50 l 0 50 l h S", {PathObject::Kind::Rect}},
      {"0 0 m 100 0 l 100 50 l 0 50 l 0 0 l S", {PathObject::Kind::Rect}},
      {"0 0 m 100 0 l 100 50 l 0 60 l h S", {PathObject::Kind::Curve}},     // not square
      {"0 0 m 10 10 l 20 0 l S", {PathObject::Kind::Curve}},
      {"0 0 m 1 1 2 2 3 3 c S", {PathObject::Kind::Curve}},
      {"0 0 m 1 1 l 5 5 m 6 5 l 7 7 m S", {PathObject::Kind::Line, PathObject::Kind::Line}},  // a lone m draws nothing
      {"0 0 m 1 1 l n", {}},                        // no painting
      {"0 0 m 50 0 l W n 10 10 m 20 10 l S", {PathObject::Kind::Line}},
      {"5 5 l S", {}},                              // a path must begin with m
      {"0 0 m 10 0 l 10 10 l 0 10 l s", {PathObject::Kind::Rect}},    // "s" closes the path
      {"0 0 m 10 0 l 10 10 l 0 10 l h s", {PathObject::Kind::Curve}},  // closed twice: six points
      {"0 0 m 100 0 l q 1 0 0 1 50 0 cm S Q", {PathObject::Kind::Line}},
  };
  for (const Case& c : cases) {
    const auto paths = paths_of(c.content);
    std::vector<PathObject::Kind> kinds;
    for (const auto& p : paths) kinds.push_back(p.kind);
    // Comparing whole vectors checks the number and order of the paths along with their kinds.
    EXPECT_EQ(kinds, c.kinds) << c.content;
  }
}

TEST(PagePaths, PointsAreInPageSpaceWithTheTransformAtPaintTime) {
  // The path is built before the matrix changes and painted after: the painting matrix counts.
  const auto paths = paths_of("0 0 m 100 0 l q 1 0 0 1 50 20 cm S Q");
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_DOUBLE_EQ(paths[0].box.x0, 50);
  EXPECT_DOUBLE_EQ(paths[0].box.x1, 150);
  EXPECT_DOUBLE_EQ(paths[0].box.y0, 20);
  EXPECT_TRUE(paths[0].stroke);
  EXPECT_FALSE(paths[0].fill);
  const auto filled = paths_of("10 20 100 50 re B");
  ASSERT_EQ(filled.size(), 1u);
  // "B" fills and strokes in one step and gives one object with both flags, not two objects.
  EXPECT_TRUE(filled[0].stroke && filled[0].fill);
}

TEST(PagePaths, FormsDrawTheirOwnPathsAndPathsAreReadOnlyOnRequest) {
  // The form is called between the page's "m" and "l". It paints first and so comes first in the
  // result, and the page's unfinished path must be neither painted by the form's "S" nor lost.
  const auto paths = paths_of("0 0 m /Fm1 Do 10 0 l S", "0 0 m 20 0 l S");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_DOUBLE_EQ(paths[0].box.x0, 100);  // the form's line, moved by its matrix
  EXPECT_DOUBLE_EQ(paths[1].box.x1, 10);   // the page's path survives the form
  // This content gives a line when reading is switched on, so the empty result is due to the
  // switch.
  EXPECT_TRUE(paths_of("0 0 m 100 0 l S", "", false).empty());
}

TEST(PagePaths, PageObjectsAreTopDown) {
  // The text object shows no glyphs, so it adds nothing to the two painted paths.
  PathPdf file("10 20 100 50 re f 0 300 m 0 350 l S BT /F1 12 Tf ET");
  pdf_layout::PdfDocument document(file.path());
  document.set_read_paths(true);
  const Page page = page_from_layout(document.read_page(0));
  ASSERT_EQ(page.objects.size(), 2u);
  const PageObject& rect = page.objects[0];
  EXPECT_STREQ(object_type_name(rect.type), "rect");
  // Heights are measured down from the top of the 400-high page: the rectangle from y = 20 to y =
  // 70 gets top 330 and bottom 380.
  EXPECT_DOUBLE_EQ(rect.top, 400 - 70);
  EXPECT_DOUBLE_EQ(rect.bottom, 400 - 20);
  EXPECT_DOUBLE_EQ(rect.width, 100);
  EXPECT_DOUBLE_EQ(rect.height, 50);
  const PageObject& line = page.objects[1];
  EXPECT_STREQ(object_type_name(line.type), "line");
  ASSERT_EQ(line.pts.size(), 2u);
  // Points keep the order in which they were drawn. The line starts at y = 300, so its first point
  // is the lower one, with the larger top.
  EXPECT_DOUBLE_EQ(line.pts[0].top, 100);
  EXPECT_DOUBLE_EQ(line.pts[1].top, 50);
  // The line is vertical and has no width, so only the rectangle passes. The result is a separate
  // page.
  const Page wide = page.filter([](const PageObject& o) { return o.width >= 1; });
  ASSERT_EQ(wide.objects.size(), 1u);
  EXPECT_EQ(wide.objects[0].type, PageObject::Type::Rect);
}

TEST(PagePaths, EndlessPathsMeetTheLimit) {
  std::string content;
  // Each round adds a subpath of two points, which makes 6,000 against a limit of 1,000. They all
  // belong to one path, painted by the single "S" at the end.
  for (int i = 0; i < 3000; ++i) content += "0 0 m 1 1 l ";
  content += "S";
  PathPdf file(content);
  pdf_layout::DocumentLimits limits;
  limits.max_page_path_points = 1000;
  pdf_layout::PdfDocument document(file.path(), limits);
  // Without this the points would not be asked for, and the test is about the limit on them.
  document.set_read_paths(true);
  EXPECT_THROW(document.read_page(0), pdf_layout::PDFDocumentError);
}

}  // namespace
}  // namespace sorvane::platform::pdf_tables
