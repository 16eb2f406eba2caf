#pragma once
// A PDF file opened for layout analysis, on the MuPDF C API.
//
// Each document owns its own MuPDF context (never shared between threads) and releases it,
// with every object it loaded, when it is destroyed. MuPDF's own warnings are silenced. Files
// are opened, and refused, as by every MuPDF reader of the library (platform/pdf/mupdf_session).
//
// MuPDF opens, repairs and decrypts the file, decodes its streams and loads its fonts (their
// encodings and Unicode mappings); the content streams are read by our own interpreter in
// double precision, so that positions come out exactly as a reader working in doubles
// computes them from the numbers written in the file.
//
// Characters come from the page's content stream as the text operators place them: the box of
// a glyph spans its advance horizontally and, vertically, from the font's descent below the
// baseline (raised by the text rise) to one font size above that; `size` is the box height.
// Widths come from the font's /Widths or /W as written; MuPDF's metrics serve the standard
// fonts and simple fonts without /Widths. A font the resources lack has glyphs without width.
// The font descent is the font descriptor's /Descent (made negative when a file gives it
// positive), the standard metrics for the 14 standard fonts, and the font box's lower edge
// for Type 3 fonts. A composite font whose descendant lacks its font descriptor, which MuPDF
// refuses, is loaded as if it described a plain font (its encoding and collection still name
// the characters). Character spacing is put between the glyphs of one string operand (after
// a kerning number too), not after its last glyph. Text is the font's Unicode mapping (MuPDF's,
// else the font's ToUnicode map read by character code whatever its code space says, else the
// Unicode table of the collection that a composite font's encoding was written for); a glyph
// without one reads "(cid:N)". Text inside form XObjects (which must have a /BBox)
// is kept apart in `figure_chars`; annotations are not read. Characters farther than 10^12
// units from the page origin are dropped.

#include <memory>
#include <string>

#include "platform/pdf_layout/layout_types.hpp"

namespace sorvane::platform::pdf_layout {

struct DocumentLimits {
  size_t max_memory = size_t{1} << 30;  // bytes MuPDF may hold at once (decoded streams included)
  size_t max_page_chars = 2'000'000;    // characters of one page, figures included
  int max_form_depth = 32;              // nesting of form XObjects
  size_t max_page_path_points = 4'000'000;  // points of the painted paths of one page
};

class PdfDocument {
 public:
  // Opens `path`. Raises OSError when the file cannot be opened (missing, a directory, not
  // readable) and PDFDocumentError when it is no readable PDF: not a PDF or damaged beyond
  // repair; repaired but without its end-of-file marker in its last 1024 bytes (cut short);
  // encrypted with a user password (the empty password is tried).
  explicit PdfDocument(const std::string& path, DocumentLimits limits = {});
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  int page_count() const;

  // Whether pages read from now on also collect their painted paths (PageLayout::paths); off
  // by default, as text layout does not need them.
  void set_read_paths(bool on);

  // The characters of page `index` (zero-based), with the page box, rotation and reading turn;
  // lines, boxes and containers stay empty. PDFDocumentError when the page cannot be read or exceeds the
  // limits.
  PageLayout read_page(int index);
  // The page with its layout analysed (see layout_analysis.hpp) in its reading turn, the boxes
  // found given in page space.
  PageLayout analyze_page(int index, const LayoutParams& params = {});
  // The same into an existing layout, whose contents are replaced and whose room is reused:
  // reading page after page into one layout avoids allocating afresh for every page.
  void read_page(int index, PageLayout& page);
  void analyze_page(int index, PageLayout& page, const LayoutParams& params = {});

  struct Impl;  // opaque: the MuPDF side

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvane::platform::pdf_layout
