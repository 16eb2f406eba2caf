// Removing inline images too large to hold from a page's content: what goes, what stays, and a
// content stream MuPDF cannot scan to its end, which leaves the page as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pdf/inline_images.hpp"

namespace sorvane::platform::pdf {
namespace {

// A one-page PDF whose page content is `content`.
std::string one_page_pdf(const std::string& content) {
  // The file has no cross-reference table, so MuPDF opens it by repairing it: it scans for the
  // objects. Length counts only the content, not the line break before endstream, so an untouched
  // stream loads back byte for byte.
  return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
         "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
         "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >> endobj\n"
         "4 0 obj << /Length " +
         std::to_string(content.size()) + " >>\nstream\n" + content +
         "\nendstream\nendobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
}

struct Outcome {
  std::vector<RemovedInlineImage> removed;
  std::string content_after;
};

// Opens the one-page file in memory, runs the removal on its page object, then loads the page's
// Contents again to see what the removal left there.
Outcome remove_from(const std::string& content, size_t max_bytes) {
  const std::string pdf = one_page_pdf(content);
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  Outcome out;
  fz_stream* stream = nullptr;
  pdf_document* doc = nullptr;
  fz_buffer* after = nullptr;
  pdf_obj* page = nullptr;
  // MuPDF's errors jump out of fz_try, so locals assigned inside it need fz_var to keep their
  // values for the drops below.
  fz_var(stream);
  fz_var(doc);
  fz_var(after);
  fz_var(page);
  fz_try(ctx) {
    stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size());
    doc = pdf_open_document_with_stream(ctx, stream);
    page = pdf_lookup_page_obj(ctx, doc, 0);
  }
  fz_catch(ctx) page = nullptr;
  if (page) {
    out.removed = remove_oversized_inline_images(ctx, doc, page, max_bytes);
    fz_try(ctx) after = pdf_load_stream(ctx, pdf_dict_get(ctx, page, PDF_NAME(Contents)));
    fz_catch(ctx) after = nullptr;
    if (after) {
      unsigned char* data = nullptr;
      const size_t size = fz_buffer_storage(ctx, after, &data);
      // The bytes belong to the buffer, so they are copied before it is dropped.
      out.content_after.assign(reinterpret_cast<const char*>(data), size);
    }
  }
  // Reached after a failure too, since dropping null does nothing. The context goes last because
  // the other drops use it, and the page is only borrowed from the document.
  fz_drop_buffer(ctx, after);
  pdf_drop_document(ctx, doc);
  fz_drop_stream(ctx, stream);
  fz_drop_context(ctx);
  EXPECT_TRUE(page) << "the test document does not open";
  return out;
}

// 2 x 2 pixels of 3 bytes: the 12 letters are exactly its data.
const std::string SMALL = "q BI /W 2 /H 2 /CS /RGB /BPC 8 ID\nabcdefghijkl\nEI Q\n";
// It declares 60000 x 60000 x 3 bytes, about 10.8 GB, but carries four bytes: the dimensions alone
// make it too large.
const std::string LARGE = "q BI /W 60000 /H 60000 /CS /RGB /BPC 8 /F /Fl ID\nxxxx\nEI Q\n";

TEST(RemoveOversizedInlineImages, OnlyImagesBeyondTheBudgetGo) {
  const Outcome out = remove_from(SMALL + LARGE + "BT ET\n", 1 << 20);
  ASSERT_EQ(out.removed.size(), 1u);
  // Numbers start at 1 and count the images that stay, so the large one is the second.
  EXPECT_EQ(out.removed[0].number, 2);
  EXPECT_EQ(out.removed[0].width, 60000);
  EXPECT_EQ(out.removed[0].height, 60000);
  EXPECT_NE(out.content_after.find("/W 2 "), std::string::npos) << out.content_after;
  EXPECT_EQ(out.content_after.find("60000"), std::string::npos) << out.content_after;
  EXPECT_NE(out.content_after.find("BT ET"), std::string::npos) << out.content_after;
}

TEST(RemoveOversizedInlineImages, ContentThatCannotBeScannedToItsEndStaysAsItWas) {
  // MuPDF fails on the unclosed array after the large image has been found.
  const std::string content = SMALL + LARGE + "BI /D [ 1 2";
  const Outcome out = remove_from(content, 1 << 20);
  EXPECT_TRUE(out.removed.empty());
  EXPECT_EQ(out.content_after, content);
}

}  // namespace
}  // namespace sorvane::platform::pdf
