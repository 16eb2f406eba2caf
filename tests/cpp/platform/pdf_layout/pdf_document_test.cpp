/*
 * Reads fixtures and small PDFs assembled at run time through PdfDocument, and compares
 * characters, boxes, font names and errors with values worked out by hand. PdfFile writes a whole
 * file to the temporary directory and removes it on destruction, so a test declares it before the
 * document that reads it. read_page gives the characters as drawn, and analyze_page also fills the
 * containers. Limits are handed over when the document is constructed and take effect while it is
 * read.
 */
#include "platform/pdf_layout/pdf_document.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/pdf_layout/pdf_document_error.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::pdf_layout {
namespace {

namespace fs = std::filesystem;

const std::string FIXTURES = std::string(SORVANE_FIXTURES) + "/pdf/";

// Writes a one-page PDF with the given content stream and extra objects (numbers 6, 7, ...);
// F1 is Helvetica, F2 a font the page's resources name as given.
class PdfFile {
 public:
  explicit PdfFile(const std::string& content, const std::string& page_extra = "",
                   const std::string& resources_extra = "", const std::vector<std::string>& extra = {},
                   const std::string& mediabox = "[0 0 300 400]", const std::string& filter = "") {
    // An object's number is its index plus one, and references such as "3 0 R" are written out by
    // hand. A new object therefore belongs in extra; one inserted among these five would shift the
    // numbers after it.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox " + mediabox + " /Resources << /Font << /F1 4 0 R >> " +
            resources_extra + " >> /Contents 5 0 R " + page_extra + ">>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(content.size()) + " " + filter + " >>\nstream\n" + content + "\nendstream",
    };
    objects.insert(objects.end(), extra.begin(), extra.end());
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
      // The offset is taken before the object is appended, so it points at the first digit of "N 0
      // obj", where the cross-reference table has to lead.
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // Entry 0, the head of the free list, counts as well: five objects give "0 6" here and /Size 6
    // in the trailer.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
      char line[32];
      // Each entry must be exactly 20 bytes, the space before the newline included, because
      // readers find an entry by multiplying its number by 20.
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    // The counter keeps files of one process apart, and the process id keeps test processes
    // running side by side apart.
    path_ = fs::temp_directory_path() / ("sorvane_pdf_" + std::to_string(counter_++) + "_" +
                                         std::to_string(::getpid()) + ".pdf");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a document opens the file. Binary mode keeps the byte offsets true where newlines would be
    // translated.
    std::ofstream(path_, std::ios::binary) << out;
  }
  ~PdfFile() { fs::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
  static inline int counter_ = 0;
};

std::string texts(const std::vector<Char>& chars) {
  std::string out;
  for (const auto& c : chars) out += c.text;
  return out;
}

TEST(PdfDocument, ReadsCharactersWithPdfminerStyleBoxes) {
  PdfDocument document(FIXTURES + "styles.pdf");
  ASSERT_EQ(document.page_count(), 1);
  const PageLayout page = document.read_page(0);
  EXPECT_EQ(page.bbox.x1, 400);
  EXPECT_EQ(page.bbox.y1, 300);
  ASSERT_GE(page.chars.size(), 5u);
  // "a" in 12 pt Helvetica at (40, 250): 0.556 em wide, from the descent (-0.207 em) up one size.
  const Char& a = page.chars[0];
  EXPECT_EQ(a.text, "a");
  EXPECT_EQ(page.font_name(a), "Helvetica");
  EXPECT_DOUBLE_EQ(a.box.x0, 40);
  EXPECT_DOUBLE_EQ(a.box.x1, 40 + 0.556 * 12);
  // That is 250 - 2.484 = 247.516, so the top of the box lies at 259.516.
  EXPECT_DOUBLE_EQ(a.box.y0, 250 + (-207 * 0.001) * 12);
  EXPECT_NEAR(a.box.y1, a.box.y0 + 12, 1e-9);
  EXPECT_NEAR(a.size, 12, 1e-9);
  EXPECT_EQ(page.font_name(page.chars[3]), "Times-Roman");
  EXPECT_EQ(texts(page.chars).substr(0, 5), "abcde");
  EXPECT_TRUE(page.containers.empty());  // read_page does not analyse
}

TEST(PdfDocument, TextStateOperatorsPlaceGlyphs) {
  // Helvetica widths: A 667, space 278, B 667. Character spacing 5 between the glyphs of one
  // string (not after its last), word spacing 3 after the space, a kerning number of -1000
  // moves one size right, and 50 % horizontal scaling halves advances and spacings.
  PdfFile file("BT /F1 10 Tf 5 Tc 3 Tw 100 100 Td (A B) Tj (A) Tj [(B) -1000 (A)] TJ 0 -20 Td 50 Tz (A) Tj ET");
  PdfDocument document(file.path());
  const PageLayout page = document.read_page(0);
  ASSERT_EQ(texts(page.chars), "A BABAA");
  std::vector<double> x0;
  for (const auto& c : page.chars) x0.push_back(c.box.x0);
  // In numbers, the first six glyphs start at 100, 111.67, 122.45, 129.12, 135.79 and 157.46.
  EXPECT_DOUBLE_EQ(x0[0], 100);
  EXPECT_DOUBLE_EQ(x0[1], 100 + 6.67 + 5);
  EXPECT_DOUBLE_EQ(x0[2], 100 + 6.67 + 5 + 2.78 + 3 + 5);
  EXPECT_DOUBLE_EQ(x0[3], x0[2] + 6.67);         // a new string: no spacing before its first glyph
  EXPECT_DOUBLE_EQ(x0[4], x0[3] + 6.67);
  EXPECT_DOUBLE_EQ(x0[5], x0[4] + 6.67 + 10 + 5);  // after a kerning number the spacing applies
  EXPECT_NEAR(page.chars[6].box.x1 - page.chars[6].box.x0, 6.67 / 2, 1e-9);
  // The second Td moves the baseline from 100 to 80. Horizontal scaling leaves heights alone, so
  // the descent is still 2.07.
  EXPECT_DOUBLE_EQ(page.chars[6].box.y0, 80 - 2.07);
}

TEST(PdfDocument, PageRotationAndMediaBoxOrigin) {
  // The box is 300 by 400 but starts at (10, 20), so a reader that took the origin for zero would
  // miss the positions below by those amounts.
  PdfFile file("BT /F1 10 Tf 100 100 Td (H) Tj ET", "/Rotate 90 ", "", {}, "[10 20 310 420]");
  PdfDocument document(file.path());
  const PageLayout page = document.read_page(0);
  EXPECT_EQ(page.rotation, 90);
  EXPECT_DOUBLE_EQ(page.bbox.x1, 400);  // width and height swap
  EXPECT_DOUBLE_EQ(page.bbox.y1, 300);
  ASSERT_EQ(page.chars.size(), 1u);
  // (x, y) -> (y - y0, x1 - x): the glyph's box turns with the page.
  EXPECT_DOUBLE_EQ(page.chars[0].box.x0, 100 - 2.07 - 20);
  // The glyph's left edge, x = 100, becomes its top edge at 210, just as its lower edge, y =
  // 97.93, became the left edge at 77.93.
  EXPECT_DOUBLE_EQ(page.chars[0].box.y1, 310 - 100);
  EXPECT_FALSE(page.chars[0].upright);
}

TEST(PdfDocument, FormTextIsKeptApartAndSelfDrawingFormsStop) {
  // The form calls itself as /X1, which its own resources name. Unless that call is stopped, "in"
  // would be drawn again and again.
  const std::string form = "BT /F1 10 Tf 5 5 Td (in) Tj ET /X1 Do /X2 Do";
  PdfFile file("BT /F1 10 Tf 100 100 Td (out) Tj ET /X1 Do", "",
               "/XObject << /X1 6 0 R /X2 7 0 R >>",
               {"<< /Type /XObject /Subtype /Form /BBox [0 0 50 50] /Matrix [1 0 0 1 200 200] "
                "/Resources << /Font << /F1 4 0 R >> /XObject << /X1 6 0 R /X2 7 0 R >> >> /Length " +
                    std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream",
                // Without a /BBox a form is not drawn.
                "<< /Type /XObject /Subtype /Form /Length 30 >>\nstream\nBT /F1 10 Tf (hidden) Tj ET   \nendstream"});
  PdfDocument document(file.path());
  const PageLayout page = document.read_page(0);
  EXPECT_EQ(texts(page.chars), "out");
  EXPECT_EQ(texts(page.figure_chars), "in");
  // The form's matrix adds 200 to the 5 of its Td.
  EXPECT_DOUBLE_EQ(page.figure_chars[0].box.x0, 205);
}

TEST(PdfDocument, FontsTheResourcesLackHaveNoWidthAndNoName) {
  PdfFile file("BT /F9 10 Tf 100 100 Td (ab) Tj ET");
  PdfDocument document(file.path());
  const PageLayout page = document.read_page(0);
  // Both characters are still reported: a missing font costs them their width and name, not their
  // text.
  ASSERT_EQ(page.chars.size(), 2u);
  EXPECT_EQ(page.font_name(page.chars[0]), "unknown");
  EXPECT_EQ(page.chars[0].box.width(), 0);
}

TEST(PdfDocument, FontNamesKeepTheSubsetTagAndWidthsAreReadAsWritten) {
  // The page's resources now hold two /Font entries, and the test needs the later one to count,
  // since F2 is named only there.
  PdfFile file("BT /F2 10 Tf 100 100 Td (AB) Tj ET", "", "/Font << /F2 6 0 R >>",
               {"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Other /FirstChar 65 /LastChar 66 "
                "/Widths [500.5 600] /FontDescriptor 7 0 R >>",
                "<< /Type /FontDescriptor /FontName /ABCDEF+Sans /Descent 250 /Flags 32 >>"});
  PdfDocument document(file.path());
  const PageLayout page = document.read_page(0);
  ASSERT_EQ(page.chars.size(), 2u);
  EXPECT_EQ(page.font_name(page.chars[0]), "ABCDEF+Sans");  // the descriptor's name
  // /FirstChar is 65, the code of "A", so "A" takes the first width. 500.5 thousandths at size 10
  // give 5.005; a width rounded to a whole number would fail here.
  EXPECT_DOUBLE_EQ(page.chars[0].advance, 500.5 * 0.001 * 10);
  EXPECT_DOUBLE_EQ(page.chars[0].box.y0, 100 - 2.5);  // a positive descent counts downward
}

TEST(PdfDocument, RefusesWhatIsNoReadablePdf) {
  // A path that cannot be opened as a file gives OSError with the system's error number; a file
  // that opens but cannot be used as a PDF gives PDFDocumentError with a reason. FAIL leaves the
  // whole test, so later cases do not run after it.
  try {
    PdfDocument document(FIXTURES + "missing.pdf");
    FAIL();
  } catch (const OSError& error) {
    EXPECT_EQ(error.error_number(), ENOENT);
  }
  try {
    PdfDocument document(FIXTURES);
    FAIL();
  } catch (const OSError& error) {
    EXPECT_EQ(error.error_number(), EISDIR);
  }
  struct Case {
    std::string path;
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{{FIXTURES + "a_truncated.pdf", "cut short"},
                                         {FIXTURES + "a_encrypted.pdf", "needs a password"},
                                         {FIXTURES + "make_fixtures.py", "not a PDF document"}}) {
    try {
      PdfDocument document(c.path);
      FAIL() << c.path;
    } catch (const PDFDocumentError& error) {
      EXPECT_NE(error.reason().find(c.reason), std::string::npos) << error.what();
      EXPECT_EQ(error.python_class(), "PDFDocumentError");
    }
  }
}

TEST(PdfDocument, LimitsEndTheReadingWithTheDocumentError) {
  PdfFile file("BT /F1 10 Tf 100 100 Td (" + std::string(100, 'x') + ") Tj ET");
  DocumentLimits few;
  few.max_page_chars = 50;
  // Construction stands outside EXPECT_THROW because it must succeed: the 100 glyphs meet the
  // limit of 50 only when the page is read.
  PdfDocument document(file.path(), few);
  EXPECT_THROW(document.read_page(0), PDFDocumentError);
  // A page content stream that inflates to 16 MB from a few kilobytes.
  const std::string spaces(16 << 20, ' ');
  // compress reads size as the room available and writes back the length used. The string is cut
  // to that length below, so that /Length does not cover unused bytes.
  uLongf size = compressBound(spaces.size());
  std::string packed(size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(spaces.data()),
                     spaces.size()),
            Z_OK);
  packed.resize(size);
  PdfFile bomb(packed, "", "", {}, "[0 0 300 400]", "/Filter /FlateDecode");
  // The default limits let this page through, so the failures below come from max_memory alone.
  EXPECT_NO_THROW(PdfDocument(bomb.path()).analyze_page(0));
  // Both budgets, 64 KiB and 8 MiB, lie below the 16 MiB that the stream inflates to.
  for (size_t memory : {size_t{64} << 10, size_t{8} << 20}) {
    DocumentLimits small;
    small.max_memory = memory;
    EXPECT_THROW(PdfDocument(bomb.path(), small).analyze_page(0), PDFDocumentError) << memory;
  }
}

TEST(PdfDocument, AnalyzedFixtureHasTwoColumns) {
  PdfDocument document(FIXTURES + "a.pdf");
  ASSERT_EQ(document.page_count(), 2);
  const PageLayout page = document.analyze_page(1);
  ASSERT_FALSE(page.containers.empty());
  // The starting values lie far outside the page, so the first container replaces both. The check
  // for containers above ensures that there is one.
  double left = 1e9, right = -1e9;
  for (const auto& container : page.containers) {
    left = std::min(left, page.container_box(container).x0);
    right = std::max(right, page.container_box(container).x0);
  }
  EXPECT_GT(right - left, 200);
  // Pages are numbered from 0, so 2 is the first index outside a document of two pages.
  EXPECT_THROW(document.read_page(2), ValueError);
}

}  // namespace
}  // namespace sorvane::platform::pdf_layout
