#pragma once
// A PDF file read page by page through MuPDF: page sizes, text in blocks, lines and spans,
// image blocks, links and page rendering.
//
// A document owns one MuPDF context (see mupdf_session.hpp) and is used by one thread at a
// time; its pages borrow that context and must not outlive the document.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/pdf/mupdf_session.hpp"
#include "platform/pdf/png_writer.hpp"
#include "platform/pdf/text_page.hpp"

struct fz_page;

namespace sorvane::platform::pdf {

struct DocumentLimits {
  size_t max_memory = size_t{1} << 30;  // bytes MuPDF may hold at once (decoded images included)
  int64_t max_render_pixels = 40'000'000;  // pixels of one rendered page
};

class Page;
class ImageStandIns;

class Document {
 public:
  // Opens `path`: OSError when the file cannot be opened, PDFDocumentError when it is no
  // readable PDF (see MupdfSession).
  explicit Document(const std::string& path, DocumentLimits limits = {});
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  int page_count() const { return session_.page_count(); }
  const std::string& path() const { return session_.path(); }
  const DocumentLimits& limits() const { return limits_; }

  // Page `index` (zero-based): ValueError when out of range, PDFDocumentError when it cannot
  // be read.
  Page page(int index);

 private:
  friend class Page;
  MupdfSession session_;
  DocumentLimits limits_;
  // Page renderings reuse its memory, kept while the document is open (at most
  // max_render_pixels pixels).
  PngWriter png_writer_;
  // Images of the file that cannot be loaded, each replaced by an empty image in MuPDF's
  // store so that drawing a page passes over it; kept while the document is open.
  std::unique_ptr<ImageStandIns> stand_ins_;
  // Per page index, the inline images taken out of the page's content (in memory) because
  // their pixels cannot be held; kept while the document is open.
  std::unordered_map<int, std::vector<UnreadableImage>> removed_inline_images_;
};

class Page {
 public:
  ~Page();
  Page(Page&& other) noexcept;
  Page& operator=(Page&&) = delete;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  int index() const { return index_; }
  // The page's rectangle: its crop box with the rotation applied, at the origin.
  const Rect& rect() const { return rect_; }

  // The text and images of the page as blocks: characters outside the page are dropped,
  // ligatures and white space kept as written. An image that cannot be loaded or decoded
  // (damaged, or beyond the memory budget) costs only its own block, listed in `left_out`
  // or marked `unreadable`; an inline image whose pixels cannot be held is taken out of the
  // page's content and listed in `left_out`. PDFDocumentError when the page's text cannot be
  // read.
  TextPage text_page();
  // The page's links, in the document's order.
  std::vector<Link> links();

  // The pixel size of a rendering at `zoom` (pixels per page unit).
  std::pair<int64_t, int64_t> render_size(double zoom) const;
  // The page rendered at `zoom` in RGB on white, as PNG bytes (see png_writer.hpp). ValueError
  // for a zoom that is not a positive finite number or that would give more pixels than the
  // document's limit.
  std::string render_png(double zoom);
  // The part of the page inside `clip` (page units) rendered at one pixel per unit in RGB on
  // white, as PNG bytes: the clip is cut to the page and widened to whole pixels. ValueError
  // when it leaves no pixel on the page or exceeds the document's pixel limit.
  std::string render_clip_png(const Rect& clip);

 private:
  friend class Document;
  Page(Document& document, int index, fz_page* page, Rect rect)
      : document_(&document), index_(index), page_(page), rect_(rect) {}
  // After a reading of the page failed with `failure`: when it was for memory, takes out the
  // inline images whose pixels cannot be held; whether any was, so that reading again helps.
  bool remove_unholdable_inline_images(const MupdfFailure& failure);

  Document* document_;
  int index_;
  fz_page* page_;
  Rect rect_;
};

}  // namespace sorvane::platform::pdf
