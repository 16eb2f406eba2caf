/*
 * These tests read fixture PDFs, and PDFs assembled by hand in the temporary directory, through
 * Document and Page. They check text spans, image blocks and links, then render pages and regions
 * to PNG and look at the pixels or at the size in the header. DocumentLimits caps pixels and
 * memory, and exceeding it must end in an exception. PngWriter is also tested by itself, since its
 * buffer is reused between images. The page tree tests use a file whose root claims too few pages
 * and inspect, through MuPDF's own calls, the tree that a MupdfSession offers.
 */
#include "platform/pdf/document.hpp"

#include <gtest/gtest.h>
#include <vips/vips.h>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pdf/png_writer.hpp"
#include "platform/pdf_layout/pdf_document.hpp"
#include "platform/pdf_layout/pdf_document_error.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::pdf {
namespace {

namespace fs = std::filesystem;

const std::string FIXTURES = std::string(SORVANE_FIXTURES) + "/pdf/";
const std::string BLOCKS = FIXTURES + "pymupdf_blocks.pdf";

// A PDF of the given objects, numbered from 1 (the catalog), with a correct cross-reference
// table, written to a temporary file.
std::string write_objects(const std::string& name, const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, because the table must point at the first
    // byte of "N 0 obj".
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // The table has one entry more than there are objects: entry 0 is the head of the free list,
  // with generation 65535.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // An entry must be exactly 20 bytes: ten digits, a space, five digits, a space, "n", a space
    // and the newline. Readers find entries by multiplying, so the trailing space matters.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  const std::string path = (fs::temp_directory_path() / ("sorvane_pdf_" + name + ".pdf")).string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is returned.
  std::ofstream(path, std::ios::binary) << out;
  return path;
}

// A one-page PDF (300 x 400) with the given content; F1 is Helvetica under a subset-tagged
// name, F2 Times-Roman. `annots` goes into the page's /Annots array.
std::string write_pdf(const std::string& name, const std::string& content, const std::string& annots = "") {
  // The order fixes the object numbers that the references use: 1 catalog, 2 page tree, 3 page, 4
  // F1, 5 content, 6 F2. An object inserted in between would shift them.
  return write_objects(name, {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << /Font << /F1 4 0 R /F2 6 0 R >> >> "
      "/Contents 5 0 R /Annots [" + annots + "] >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>",
  });
}

// Flattens blocks, lines and spans in their order. The pointers lead into `page`, so callers must
// keep the TextPage in a variable for as long as they use the result.
std::vector<const Span*> spans_of(const TextPage& page) {
  std::vector<const Span*> out;
  for (const auto& block : page.blocks)
    for (const auto& line : block.lines)
      for (const auto& span : line.spans) out.push_back(&span);
  return out;
}

TEST(PdfPageReaderRect, IntersectsOnlyWithPositiveArea) {
  struct Case {
    Rect a, b;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{0, 0, 10, 10}, {5, 5, 15, 15}, true},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, false},   // touching edges
      {{0, 0, 10, 10}, {2, 2, 3, 3}, true},       // inside
      {{0, 0, 10, 10}, {5, 5, 5, 8}, false},      // no width
      {{0, 0, 10, 10}, {8, 8, 2, 2}, false},      // inverted
      {{0, 0, 10, 10}, {20, 20, 30, 30}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.intersects(c.b), c.expected) << c.b.x0 << "," << c.b.y0 << "," << c.b.x1 << "," << c.b.y1;
    // The same pair the other way round: the answer must not depend on which rectangle is asked.
    EXPECT_EQ(c.b.intersects(c.a), c.expected);
  }
}

TEST(PdfPageReader, ReadsSpansWithTheirStyles) {
  Document document(BLOCKS);
  ASSERT_EQ(document.page_count(), 3);
  Page page = document.page(0);
  EXPECT_NEAR(page.rect().width(), 595.2756, 1e-3);
  EXPECT_NEAR(page.rect().height(), 841.8898, 1e-3);
  const TextPage text = page.text_page();
  const auto spans = spans_of(text);
  ASSERT_EQ(spans.size(), 10u);
  EXPECT_EQ(spans[0]->text, "Quarterly river report");
  EXPECT_EQ(spans[0]->font, "Helvetica-Bold");
  EXPECT_EQ(spans[0]->color, 0xff0000u);
  EXPECT_DOUBLE_EQ(spans[0]->size, 14);
  // The flags are bits that can be combined, so styles are tested with a mask and not by equality;
  // span 7 below is both italic and serifed.
  EXPECT_TRUE(spans[0]->flags & BOLD);
  // "site" is blue between black runs of the same font: three spans.
  EXPECT_EQ(spans[4]->text, "Read more on our ");
  EXPECT_EQ(spans[5]->text, "site");
  EXPECT_EQ(spans[5]->color, 0x0000ffu);
  EXPECT_EQ(spans[6]->text, " today.");
  EXPECT_LT(spans[5]->bbox.x0, spans[5]->bbox.x1);
  // The blue run starts where the black one ends, so the space that closes "Read more on our "
  // counts towards that span's box.
  EXPECT_NEAR(spans[5]->bbox.x0, spans[4]->bbox.x1, 0.01);
  EXPECT_EQ(spans[7]->font, "Times-Italic");
  EXPECT_TRUE(spans[7]->flags & ITALIC);
  EXPECT_TRUE(spans[7]->flags & SERIFED);
  EXPECT_TRUE(spans[8]->flags & MONOSPACED);
  EXPECT_DOUBLE_EQ(spans[9]->size, 10.5);
}

TEST(PdfPageReader, ReadsImageBlocksAsStoredOrRedrawnPlacement) {
  Document document(BLOCKS);
  std::vector<Block> images;
  for (int index : {0, 2}) {
    Page page = document.page(index);
    // The loop binds to a member of the temporary TextPage, which keeps the whole object alive
    // until the loop ends. That makes it possible to move blocks out of it.
    for (auto& block : page.text_page().blocks)
      if (block.kind == Block::Kind::Image) images.push_back(std::move(block));
  }
  ASSERT_EQ(images.size(), 3u);
  // Upright, at the image's own proportions: no placement; Flate pixels come as PNG.
  EXPECT_EQ(images[0].extension, "png");
  EXPECT_EQ(images[0].image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_FALSE(images[0].transform.has_value());
  EXPECT_EQ(images[0].image_width, 40);
  EXPECT_EQ(images[0].image_height, 20);
  EXPECT_NEAR(images[0].bbox.x0, 72, 1e-3);
  // The image's 40 pixels span 80 units, from 72 to 152: scaling by itself calls for no placement.
  EXPECT_NEAR(images[0].bbox.x1, 152, 1e-3);
  // The embedded JPEG stands for itself.
  EXPECT_EQ(images[1].extension, "jpeg");
  EXPECT_EQ(images[1].image.substr(0, 3), "\xff\xd8\xff");
  EXPECT_FALSE(images[1].transform.has_value());
  // Turned a quarter: the placement travels with the block.
  ASSERT_TRUE(images[2].transform.has_value());
  // Zeros at 0 and 3, with -80 and 40 between them, swap the axes: a quarter turn with sides of 80
  // and 40. An upright image would have its lengths at 0 and 3.
  const Placement& m = *images[2].transform;
  EXPECT_NEAR(m[0], 0, 1e-6);
  EXPECT_NEAR(m[1], -80, 1e-6);
  EXPECT_NEAR(m[2], 40, 1e-6);
  EXPECT_NEAR(m[3], 0, 1e-6);
}

TEST(PdfPageReader, ReadsLinksWithOutsideAddressesOnly) {
  Document document(BLOCKS);
  Page page = document.page(0);
  const auto links = page.links();
  // Links inside the document are still reported, with an empty uri, so the count covers both
  // sorts.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].uri, "");  // a link to page 3
  EXPECT_EQ(links[1].uri, "https://example.org");
  EXPECT_LT(links[1].from.x0, links[1].from.x1);
  EXPECT_TRUE(document.page(1).links().empty());

  // The prefix stops inside the URI string. Each use adds the address, then ")" to end the string
  // and two ">>" to close the action and the annotation.
  const std::string uri_annot = "<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] /A << /S /URI /URI (";
  const std::string path = write_pdf("links", "",
                                     uri_annot + "mailto:a@b.org) >> >> " + uri_annot + "file:///etc/passwd) >> >> " +
                                         uri_annot + "relative/page.html) >> >>");
  Document handmade(path);
  const auto kinds = handmade.page(0).links();
  ASSERT_EQ(kinds.size(), 3u);
  EXPECT_EQ(kinds[0].uri, "mailto:a@b.org");
  EXPECT_EQ(kinds[1].uri, "");  // files are no outside addresses
  EXPECT_EQ(kinds[2].uri, "");  // no scheme
  fs::remove(path);
}

TEST(PdfPageReader, SplitsSpansAtRaisedTextAndDropsSubsetTags) {
  // "4 Ts" raises the baseline by 4 units for the "2" and "0 Ts" lowers it again, which splits one
  // line of a single font into three spans. "outside" starts at x 500 on a page 300 wide.
  const std::string path =
      write_pdf("spans", "BT /F1 12 Tf 20 300 Td (E = mc) Tj /F1 8 Tf 4 Ts (2) Tj /F1 12 Tf 0 Ts ( ok) Tj ET "
                         "BT /F2 12 Tf 20 200 Td (serif) Tj ET BT /F1 12 Tf 500 200 Td (outside) Tj ET");
  Document document(path);
  const auto text = document.page(0).text_page();
  std::vector<std::string> texts;
  for (const Span* span : spans_of(text)) texts.push_back(span->text);
  ASSERT_EQ(texts, (std::vector<std::string>{"E = mc", "2", " ok", "serif"}));  // "outside" is off the page
  const auto spans = spans_of(text);
  // The font is declared as ABCDEF+Helvetica; the six-letter tag and the plus sign are gone from
  // the reported name.
  EXPECT_EQ(spans[0]->font, "Helvetica");
  EXPECT_TRUE(spans[1]->flags & SUPERSCRIPT);
  EXPECT_FALSE(spans[2]->flags & SUPERSCRIPT);
  EXPECT_EQ(spans[3]->font, "Times-Roman");
  fs::remove(path);
}

// The pixels of a PNG, read back through libvips: width, height and RGB rows.
struct Decoded {
  int width = 0, height = 0;
  // Three bytes a pixel without padding between rows, so pixel (x, y) starts at (y * width + x) *
  // 3.
  std::vector<unsigned char> rgb;
};

Decoded decode_png(const std::string& png) {
  // A static local runs the libvips start-up once, on the first call; later calls just see its
  // stored result, 0 for success.
  static const int started = VIPS_INIT("sorvane_tests");
  EXPECT_EQ(started, 0);
  Decoded out;
  // libvips reads from the caller's bytes without copying them, so `png` has to outlive the image.
  // It does, as the image is released before returning.
  VipsImage* image = vips_image_new_from_buffer(png.data(), png.size(), "", nullptr);
  if (!image) {
    ADD_FAILURE() << "not a PNG";
    return out;
  }
  out.width = vips_image_get_width(image);
  out.height = vips_image_get_height(image);
  // An alpha channel would make four bytes a pixel and shift the positions that callers compute.
  EXPECT_EQ(vips_image_get_bands(image), 3);
  size_t size = 0;
  void* data = vips_image_write_to_memory(image, &size);
  out.rgb.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
  // The pixel memory was allocated by libvips for the caller and is freed here, after its copy
  // into `rgb`.
  g_free(data);
  g_object_unref(image);
  return out;
}

TEST(PdfPageReader, RendersPagesWithinTheLimit) {
  Document document(BLOCKS);
  Page page = document.page(1);
  // Sizes are rounded up to whole pixels: 595.28 by 841.89 units give 596 by 842, and half of
  // that, 297.64 by 420.94, gives 298 by 421.
  EXPECT_EQ(page.render_size(1), (std::pair<int64_t, int64_t>{596, 842}));
  const Decoded blank = decode_png(page.render_png(0.5));
  EXPECT_EQ(blank.width, 298);
  EXPECT_EQ(blank.height, 421);
  ASSERT_EQ(blank.rgb.size(), 298u * 421u * 3u);
  EXPECT_EQ(std::count(blank.rgb.begin(), blank.rgb.end(), 255), static_cast<long>(blank.rgb.size()));  // white
  // The heading's red shows at its place (x 72..213, y 57..76 in page units).
  const Decoded first = decode_png(document.page(0).render_png(0.5));
  bool red = false;
  // At zoom 0.5 row 33 is about y 66 in page units and the columns 36 to 99 cover x 72 to 199, all
  // within the heading. One clearly red pixel is enough, since glyphs leave gaps and have soft
  // edges.
  for (int x = 36; x < 100; ++x) {
    const unsigned char* p = first.rgb.data() + (33 * first.width + x) * 3;
    red = red || (p[0] > 200 && p[1] < 80 && p[2] < 80);
  }
  EXPECT_TRUE(red);
  // NaN needs its own case: comparisons such as zoom <= 0 are false for it.
  for (double zoom : {0.0, -1.0, static_cast<double>(NAN)}) EXPECT_THROW(page.render_png(zoom), ValueError);
  EXPECT_THROW(page.render_png(1000), ValueError);  // 400 million pixels

  DocumentLimits small;
  small.max_render_pixels = 1000;
  Document limited(BLOCKS, small);
  EXPECT_THROW(limited.page(0).render_png(1), ValueError);
  // 595.28 * 0.04 rounds up to 24 and 841.89 * 0.04 to 34, so 816 pixels fit under the limit of
  // 1000.
  EXPECT_EQ(decode_png(limited.page(0).render_png(0.04)).width, 24);
}

// Takes the size from the header without decoding: after the 8-byte signature, the chunk's length
// and its type, width is at byte 16 and height at 20, high byte first. The inner cast to uint8_t
// stops a negative char from filling the upper bits.
std::pair<uint32_t, uint32_t> png_size(const std::string& png) {
  auto word = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  return {word(16), word(20)};
}

TEST(PdfPageReader, RendersRegionsCutToThePageAtOnePixelPerUnit) {
  Document document(FIXTURES + "services/two_pages.pdf");
  Page page = document.page(0);
  // In the second case x 72.4 to 100.2 widens to 72 to 101, 29 pixels, and y 288.6 to 300.1 to 288
  // to 301, 13 pixels. In the third, 612 - 500 = 112 and 792 - 700 = 92 remain.
  const std::pair<Rect, std::pair<uint32_t, uint32_t>> cases[] = {
      {{72, 288, 216, 360}, {144, 72}},
      {{72.4, 288.6, 100.2, 300.1}, {29, 13}},  // widened to whole pixels
      {{500, 700, 700, 900}, {112, 92}},        // cut at the page's edge (612 x 792)
  };
  for (const auto& [clip, size] : cases) EXPECT_EQ(png_size(page.render_clip_png(clip)), size) << clip.x0;
  // One clip lies to the right of the page, one has no width and one has a NaN edge; none leaves
  // an area to draw.
  for (const Rect clip : {Rect{700, 0, 800, 10}, Rect{10, 10, 10, 20}, Rect{0, 0, NAN, 5}})
    EXPECT_THROW(page.render_clip_png(clip), ValueError);
  DocumentLimits small;
  small.max_render_pixels = 100;
  Document limited(FIXTURES + "services/two_pages.pdf", small);
  // The clip asks for 20 * 20 = 400 pixels where 100 are allowed.
  EXPECT_THROW(limited.page(0).render_clip_png({0, 0, 20, 20}), ValueError);
}

TEST(PdfPageReader, RefusesWhatItCannotRead) {
  EXPECT_THROW(Document{FIXTURES + "missing.pdf"}, OSError);
  // The path is a directory. The braces matter: as a statement, Document(FIXTURES) would declare a
  // variable of that name.
  EXPECT_THROW(Document{FIXTURES}, OSError);
  for (const char* name : {"a_truncated.pdf", "a_encrypted.pdf", "make_fixtures.py"})
    EXPECT_THROW(Document{FIXTURES + name}, pdf_layout::PDFDocumentError) << name;
  Document document(BLOCKS);
  EXPECT_THROW(document.page(3), ValueError);
  EXPECT_THROW(document.page(-1), ValueError);

  DocumentLimits tiny;
  // 64 KiB may run out while opening or while reading a page, so both stand inside the expected
  // throw. The shortage must surface as a PDFDocumentError.
  tiny.max_memory = 64 * 1024;
  EXPECT_THROW(
      {
        Document starved(FIXTURES + "ligature.pdf", tiny);
        for (int i = 0; i < starved.page_count(); ++i) starved.page(i).text_page();
      },
      pdf_layout::PDFDocumentError);
}

TEST(PngWriter, WritesTheRowsItHoldsAndKeepsItsBufferForSmallerImages) {
  PngWriter writer;
  unsigned char* first = nullptr;
  // Large, small, large: the second image must not pick up rows of the first, and the third must
  // still fit the buffer taken at the start.
  for (const auto& [width, height] : {std::pair{40, 30}, {7, 5}, {40, 30}}) {
    unsigned char* pixels = writer.pixels(width, height);
    if (!first) first = pixels;
    EXPECT_EQ(pixels, first) << width;  // a page of the same size or smaller takes no new memory
    std::vector<unsigned char> expected;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width * 3; ++x) {
        // The value depends on column, row and width, so bytes left from another size do not
        // match. It wraps at 256: x 119, y 29, width 40 gives 1250, stored as 226.
        const auto value = static_cast<unsigned char>(x * 7 + y * 13 + width);
        // Rows are addressed by the writer's own stride, while `expected` is packed without gaps
        // like the decoded image.
        pixels[y * PngWriter::row_stride(width) + x] = value;
        expected.push_back(value);
      }
    const Decoded decoded = decode_png(writer.encode());
    EXPECT_EQ(decoded.width, width);
    EXPECT_EQ(decoded.height, height);
    EXPECT_EQ(decoded.rgb, expected);
  }
  EXPECT_THROW(writer.pixels(0, 5), ValueError);
}

TEST(PdfPageReader, RenderingsOfOneDocumentDoNotShowEachOther) {
  Document document(BLOCKS);
  const std::string large = document.page(0).render_png(1);
  const std::string small = document.page(1).render_png(0.5);
  // A smaller page was drawn in between; identical bytes show that nothing of it remained.
  EXPECT_EQ(document.page(0).render_png(1), large);
  Document fresh(BLOCKS);
  // The reverse check: the small page drawn after a large one equals the same page from a document
  // that has drawn nothing else.
  EXPECT_EQ(fresh.page(1).render_png(0.5), small);
  const Decoded blank = decode_png(small);
  EXPECT_EQ(std::count(blank.rgb.begin(), blank.rgb.end(), 255), static_cast<long>(blank.rgb.size()));
}

// A flat page tree of `pages` pages, the page at index i (100 + i) units wide, whose root
// claims three pages.
std::string write_wide_tree(int pages) {
  // The second object is a placeholder that holds number 2 for the page tree root; its text needs
  // the list of kids, which is complete only after the loop. Page i therefore becomes object i +
  // 3.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    kids += std::to_string(i + 3) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(100 + i) + " 50] >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 3 >>";
  return write_objects("wide_tree_" + std::to_string(pages), objects);
}

TEST(PdfPageTree, EveryReaderFindsThePagesTheTreeHolds) {
  const int pages = 1100;  // more than 32 * 32: three levels of branches
  const std::string path = write_wide_tree(pages);
  Document document(path);
  pdf_layout::PdfDocument layout(path);
  ASSERT_EQ(document.page_count(), pages);
  ASSERT_EQ(layout.page_count(), pages);
  for (int i = 0; i < pages; ++i) {
    // The width identifies the page: index 0 is 100 units wide and index 1099 is 1199, so a
    // skipped or swapped page shows at once.
    EXPECT_EQ(document.page(i).rect().width(), 100 + i);
    EXPECT_EQ(layout.read_page(i).bbox.x1, 100 + i);
  }
}

// The shape of the page tree MuPDF reads a session's pages from.
struct TreeShape {
  int most_kids = 0;
  int depth = 0;
  // Turns false once a branch's /Count differs from the number of leaves found below it, and stays
  // so.
  bool counts_right = true;
  std::vector<int> pages;  // the object numbers of the leaves, in order
};

// Walks the tree depth first and returns the number of leaves below `node`; a node whose Type is
// not Pages counts as one leaf. MuPDF errors jump out of the recursion, so the call must be made
// inside fz_try.
int measure_branch(fz_context* ctx, pdf_obj* node, int level, TreeShape& shape) {
  shape.depth = std::max(shape.depth, level);
  if (!pdf_name_eq(ctx, pdf_dict_get(ctx, node, PDF_NAME(Type)), PDF_NAME(Pages))) {
    shape.pages.push_back(pdf_to_num(ctx, node));
    return 1;
  }
  pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  shape.most_kids = std::max(shape.most_kids, pdf_array_len(ctx, kids));
  int below = 0;
  for (int i = 0; i < pdf_array_len(ctx, kids); ++i) below += measure_branch(ctx, pdf_array_get(ctx, kids, i), level + 1, shape);
  shape.counts_right = shape.counts_right && pdf_dict_get_int(ctx, node, PDF_NAME(Count)) == below;
  return below;
}

TEST(PdfPageTree, MupdfFindsAPageInAFewStepsWhateverTheTreeClaims) {
  const int pages = 1100;
  MupdfSession session(write_wide_tree(pages), size_t{1} << 30);
  ASSERT_EQ(session.page_count(), pages);
  TreeShape shape;
  fz_context* ctx = session.ctx();
  int failed = 0;
  // The assertion waits until after fz_catch, because returning from inside an fz_try block would
  // skip MuPDF's clean-up of its error stack.
  fz_try(ctx) measure_branch(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, session.doc()), "Root/Pages"), 0, shape);
  fz_catch(ctx) failed = 1;
  ASSERT_EQ(failed, 0);
  EXPECT_LE(shape.most_kids, 32);
  // With 32 kids to a branch, two levels reach at most 32 * 32 = 1024 pages, so 1100 need a third.
  // The root is level 0, which puts the pages at 3.
  EXPECT_EQ(shape.depth, 3);  // root, two levels of branches, the pages
  EXPECT_TRUE(shape.counts_right);
  ASSERT_EQ(shape.pages.size(), size_t{pages});
  // Looking a page up by index must give the same object as the walk, in the same order.
  for (int i = 0; i < pages; ++i) EXPECT_EQ(shape.pages[i], pdf_to_num(ctx, session.page_object(i))) << i;
}

}  // namespace
}  // namespace sorvane::platform::pdf
