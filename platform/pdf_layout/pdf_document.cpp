#include "platform/pdf_layout/pdf_document.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/pdf/mupdf_session.hpp"
#include "platform/pdf_layout/cid_collections.hpp"
#include "platform/pdf_layout/content_lexer.hpp"
#include "platform/pdf_layout/layout_analysis.hpp"
#include "platform/pdf_layout/pdf_document_error.hpp"
#include "platform/pdf_layout/to_unicode_map.hpp"
#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::pdf_layout {

namespace {

// ---------------------------------------------------------------------------------------------
// Matrices in the PDF convention: a point is a row vector, [x y 1] * M.

struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// m1 applied first, then m0.
Matrix multiply(const Matrix& m1, const Matrix& m0) {
  return {m1.a * m0.a + m1.b * m0.c,        m1.a * m0.b + m1.b * m0.d,        m1.c * m0.a + m1.d * m0.c,
          m1.c * m0.b + m1.d * m0.d,        m1.e * m0.a + m1.f * m0.c + m0.e, m1.e * m0.b + m1.f * m0.d + m0.f};
}

// The matrix moved by (x, y) in its own space.
Matrix translate(const Matrix& m, double x, double y) {
  return {m.a, m.b, m.c, m.d, x * m.a + y * m.c + m.e, x * m.b + y * m.d + m.f};
}

void apply(const Matrix& m, double x, double y, double& ox, double& oy) {
  ox = m.a * x + m.c * y + m.e;
  oy = m.b * x + m.d * y + m.f;
}

// ---------------------------------------------------------------------------------------------
// Fonts: what the layout needs beyond MuPDF's own font description.

struct FontInfo {
  std::string name;      // the font's own name, subset tag kept; "unknown" when it has none
  double descent = 0;    // in text space units per unit of font size (negative or zero)
  bool multibyte = false;
  bool vertical = false;
  // Glyph widths in text space units per unit of font size, read from the file as written
  // (MuPDF keeps whole thousandths only). Without a table, MuPDF's metrics serve: the
  // standard fonts and simple fonts that give no /Widths.
  bool has_widths = false;
  std::unordered_map<int, double> widths;
  double default_width = 0;

  double width(fz_context* ctx, pdf_font_desc* desc, int cid) const {
    if (!has_widths) return pdf_lookup_hmtx(ctx, desc, cid).w * 0.001;
    auto it = widths.find(cid);
    return it == widths.end() ? default_width : it->second;
  }

  // Where a glyph's text comes from when MuPDF's Unicode mapping (by glyph id) has none: the
  // font's own ToUnicode map read by character code (see to_unicode_map.hpp), then the
  // Unicode table of the collection that the font's encoding names (owned; null when MuPDF
  // already knows the font's collection or the encoding names none).
  ToUnicodeMap code_to_unicode;
  pdf_cmap* collection_unicode = nullptr;

  // The text of the glyph of character code `code` (glyph id `cid`), looked up once per font
  // and code.
  const std::string& text(pdf_font_desc* desc, unsigned code, int cid) const;

 private:
  mutable std::vector<std::string> low_texts_;  // codes 0..255; empty: not looked up yet
  mutable std::unordered_map<unsigned, std::string> high_texts_;
};

// Entries of a CID font's /W array: "c [w1 w2 ...]" and "c_first c_last w"; later entries win.
// Glyph ids outside 0..MAX_CID are ignored (no encoding produces them).
constexpr int64_t MAX_WIDTH_ENTRIES = 1 << 18;
constexpr double MAX_CID = 1 << 24;

void read_cid_widths(fz_context* ctx, pdf_obj* array, FontInfo& info) {
  std::vector<double> pending;
  int64_t entries = 0;
  auto in_range = [](double v) { return v >= 0 && v <= MAX_CID; };
  const int n = pdf_array_len(ctx, array);
  for (int i = 0; i < n && entries < MAX_WIDTH_ENTRIES; ++i) {
    pdf_obj* item = pdf_array_get(ctx, array, i);
    if (pdf_is_array(ctx, item)) {
      if (!pending.empty() && in_range(pending.back())) {
        const auto first = static_cast<int64_t>(pending.back());
        const int m = pdf_array_len(ctx, item);
        for (int k = 0; k < m && entries < MAX_WIDTH_ENTRIES && first + k <= MAX_CID; ++k, ++entries)
          info.widths[static_cast<int>(first + k)] = pdf_array_get_real(ctx, item, k) * 0.001;
      }
      pending.clear();
    } else if (pdf_is_number(ctx, item)) {
      pending.push_back(pdf_to_real(ctx, item));
      if (pending.size() == 3) {
        if (std::isfinite(pending[0]) && std::isfinite(pending[1])) {
          const auto lo = static_cast<int64_t>(std::clamp(pending[0], 0.0, MAX_CID));
          const auto hi = static_cast<int64_t>(std::clamp(pending[1], -1.0, MAX_CID));
          for (int64_t c = lo; c <= hi && entries < MAX_WIDTH_ENTRIES; ++c, ++entries)
            info.widths[static_cast<int>(c)] = pending[2] * 0.001;
        }
        pending.clear();
      }
    }
  }
}

// /Widths of a simple font, from /FirstChar; `scale` turns them into text space units.
void read_simple_widths(fz_context* ctx, pdf_obj* font, pdf_obj* descriptor, double scale, FontInfo& info) {
  pdf_obj* widths = pdf_dict_gets(ctx, font, "Widths");
  if (!pdf_is_array(ctx, widths)) return;
  info.has_widths = true;
  const double first = pdf_to_real(ctx, pdf_dict_gets(ctx, font, "FirstChar"));
  const int n = std::min(pdf_array_len(ctx, widths), 65536);
  if (first >= 0 && first <= 65535)
    for (int i = 0; i < n; ++i) info.widths[static_cast<int>(first) + i] = pdf_array_get_real(ctx, widths, i) * scale;
  info.default_width = pdf_to_real(ctx, pdf_dict_gets(ctx, descriptor, "MissingWidth")) * scale;
}

struct StandardFont {
  std::string_view name;
  double descent;
};

// The 14 standard fonts need not be described in a file; their descents (per 1000 units).
constexpr std::array<StandardFont, 14> STANDARD_FONTS = {{
    {"Courier", -194},         {"Courier-Bold", -194},        {"Courier-BoldOblique", -194},
    {"Courier-Oblique", -194}, {"Helvetica", -207},           {"Helvetica-Bold", -207},
    {"Helvetica-BoldOblique", -207}, {"Helvetica-Oblique", -207}, {"Symbol", 0},
    {"Times-Bold", -217},      {"Times-BoldItalic", -217},    {"Times-Italic", -217},
    {"Times-Roman", -217},     {"ZapfDingbats", 0},
}};

std::string name_or_text(fz_context* ctx, pdf_obj* obj) {
  if (pdf_is_name(ctx, obj)) return pdf_to_name(ctx, obj);
  if (pdf_is_string(ctx, obj)) return std::string(pdf_to_str_buf(ctx, obj), pdf_to_str_len(ctx, obj));
  return {};
}

FontInfo describe_font(fz_context* ctx, pdf_obj* dict, pdf_font_desc* desc) {
  FontInfo info;
  info.vertical = desc && desc->wmode != 0;
  if (!pdf_is_dict(ctx, dict)) {
    info.name = "unknown";
    return info;
  }
  const std::string subtype = name_or_text(ctx, pdf_dict_gets(ctx, dict, "Subtype"));
  pdf_obj* font = dict;
  if (subtype == "Type0") {
    info.multibyte = true;
    pdf_obj* descendants = pdf_dict_gets(ctx, dict, "DescendantFonts");
    pdf_obj* first = pdf_is_array(ctx, descendants) ? pdf_array_get(ctx, descendants, 0) : descendants;
    if (pdf_is_dict(ctx, first)) font = first;
  }
  pdf_obj* descriptor = pdf_dict_gets(ctx, font, "FontDescriptor");
  if (subtype == "Type3") {
    pdf_obj* box = pdf_dict_gets(ctx, dict, "FontBBox");
    pdf_obj* matrix = pdf_dict_gets(ctx, dict, "FontMatrix");
    double hscale = 0.001, vscale = 0.001;
    if (pdf_is_array(ctx, matrix) && pdf_array_len(ctx, matrix) >= 4) {
      hscale = pdf_array_get_real(ctx, matrix, 0) + pdf_array_get_real(ctx, matrix, 2);
      vscale = pdf_array_get_real(ctx, matrix, 1) + pdf_array_get_real(ctx, matrix, 3);
    }
    if (pdf_is_array(ctx, box) && pdf_array_len(ctx, box) >= 2) info.descent = pdf_array_get_real(ctx, box, 1) * vscale;
    read_simple_widths(ctx, dict, descriptor, hscale, info);
  } else if (font != dict || subtype == "CIDFontType0" || subtype == "CIDFontType2") {
    if (!info.vertical) {
      info.has_widths = true;
      pdf_obj* dw = pdf_dict_gets(ctx, font, "DW");
      info.default_width = (pdf_is_number(ctx, dw) ? pdf_to_real(ctx, dw) : 1000.0) * 0.001;
      read_cid_widths(ctx, pdf_dict_gets(ctx, font, "W"), info);
    }
  } else if (subtype != "Type0" && subtype != "CIDFontType0" && subtype != "CIDFontType2") {
    const std::string base = name_or_text(ctx, pdf_dict_gets(ctx, dict, "BaseFont"));
    for (const auto& standard : STANDARD_FONTS)
      if (base == standard.name) {
        info.name = base;
        info.descent = standard.descent * 0.001;
        return info;
      }
    read_simple_widths(ctx, dict, descriptor, 0.001, info);
  }
  if (pdf_is_dict(ctx, descriptor)) {
    info.name = name_or_text(ctx, pdf_dict_gets(ctx, descriptor, "FontName"));
    if (subtype != "Type3") {
      pdf_obj* descent = pdf_dict_gets(ctx, descriptor, "Descent");
      if (pdf_is_number(ctx, descent)) info.descent = -std::abs(static_cast<double>(pdf_to_real(ctx, descent))) * 0.001;
    }
  }
  if (info.name.empty()) info.name = "unknown";
  return info;
}

// The text of one glyph: MuPDF's Unicode mapping (the file's ToUnicode by glyph id, else the
// font's collection), else the font's ToUnicode by character code, else the collection of its
// encoding; "(cid:N)" when none has it.
std::string glyph_text(const FontInfo& info, pdf_font_desc* desc, unsigned code, int cid) {
  int codes[32];
  int count = 0;
  auto unmapped = [&] { return count <= 0 || (count == 1 && (codes[0] <= 0 || codes[0] == 0xFFFD)); };
  if (desc->to_unicode) count = pdf_lookup_cmap_full(desc->to_unicode, static_cast<unsigned>(cid), codes);
  if (count <= 0 && desc->cid_to_ucs && cid >= 0 && static_cast<size_t>(cid) < desc->cid_to_ucs_len) {
    codes[0] = desc->cid_to_ucs[cid];
    count = 1;
  }
  if (unmapped()) {
    if (const std::string* text = info.code_to_unicode.text(code); text && !text->empty()) return *text;
    if (info.collection_unicode && cid >= 0)
      count = pdf_lookup_cmap_full(info.collection_unicode, static_cast<unsigned>(cid), codes);
  }
  count = std::min(count, 32);
  if (unmapped()) return "(cid:" + std::to_string(cid) + ")";
  std::string out;
  for (int i = 0; i < count; ++i) {
    const int code = codes[i];
    const bool valid = code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    base::append_utf8(out, valid ? static_cast<char32_t>(code) : U'\uFFFD');
  }
  return out;
}

// A font's encoding turns each code into one glyph id, so the text is kept by code.
const std::string& FontInfo::text(pdf_font_desc* desc, unsigned code, int cid) const {
  if (code < 256) {
    if (low_texts_.empty()) low_texts_.resize(256);
    std::string& slot = low_texts_[code];
    if (slot.empty()) slot = glyph_text(*this, desc, code, cid);  // never empty once looked up
    return slot;
  }
  auto it = high_texts_.find(code);
  if (it == high_texts_.end()) it = high_texts_.emplace(code, glyph_text(*this, desc, code, cid)).first;
  return it->second;
}

// ---------------------------------------------------------------------------------------------
// MuPDF calls that may raise, each behind its own try block; no C++ object with a destructor
// lives in these frames, so MuPDF's non-local exits are safe.

using Failure = platform::pdf::MupdfFailure;

void record(fz_context* ctx, Failure& failure) { platform::pdf::record_failure(ctx, failure); }

// What a page inherits or holds: its media box, rotation, resources and content.
struct PageSetup {
  double media[4] = {0, 0, 0, 0};
  bool has_media = false;
  int rotate = 0;
  pdf_obj* resources = nullptr;
  pdf_obj* contents = nullptr;
};

// Inherited entries are looked up through the page's parents, which MuPDF refuses (raises)
// when they form a cycle.
bool read_page_setup(fz_context* ctx, pdf_obj* page, PageSetup& setup, Failure& failure) {
  fz_try(ctx) {
    pdf_obj* media = pdf_dict_get_inheritable(ctx, page, PDF_NAME(MediaBox));
    if (pdf_is_array(ctx, media) && pdf_array_len(ctx, media) >= 4) {
      for (int i = 0; i < 4; ++i) setup.media[i] = pdf_array_get_real(ctx, media, i);
      setup.has_media = true;
    }
    setup.rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Rotate)));
    setup.resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
    setup.contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
  }
  fz_catch(ctx) {
    record(ctx, failure);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The content stream walk.

struct TextState {
  pdf_font_desc* font = nullptr;
  const FontInfo* info = nullptr;
  double size = 0;
  double char_space = 0;
  double word_space = 0;
  double scaling = 100;  // percent
  double leading = 0;    // kept negated, as T* moves down by it
  double rise = 0;
  Matrix matrix;         // the line matrix
  double x = 0, y = 0;   // the pen, in text space relative to the line matrix
};

struct GraphicsState {
  Matrix ctm;
  TextState text;
};

// What a form XObject's walk sets aside and gets back.
struct SavedFrame {
  GraphicsState state;
  std::vector<GraphicsState> stack;
};

constexpr double FAR = 1e12;

}  // namespace

struct PdfDocument::Impl {
  Impl(const std::string& path, DocumentLimits limits)
      : session(path, limits.max_memory),
        limits(limits),
        ctx(session.ctx()),
        doc(session.doc()),
        pages(session.page_count()) {}

  platform::pdf::MupdfSession session;  // declared first: dropped after the fonts
  DocumentLimits limits;
  fz_context* ctx;
  pdf_document* doc;
  bool read_paths = false;
  int pages;
  // Fonts by their dictionary (null: a font the content names but the resources lack).
  std::unordered_map<pdf_obj*, std::pair<pdf_font_desc*, const FontInfo*>> font_by_dict;
  std::vector<pdf_font_desc*> loaded_fonts;  // one reference each
  std::vector<std::unique_ptr<FontInfo>> font_infos;

  ~Impl() {
    for (const auto& info : font_infos) pdf_drop_cmap(ctx, info->collection_unicode);
    for (pdf_font_desc* desc : loaded_fonts) pdf_drop_font(ctx, desc);
  }

  [[noreturn]] void fail(const std::string& reason) const { session.fail(reason); }

  void check_intact() const { session.check_intact(); }

  // Takes over a loaded font (its reference) and describes it from its dictionary. A font the
  // resources lack reads as a nameless font whose glyphs have no width.
  std::pair<pdf_font_desc*, const FontInfo*> adopt_font(pdf_font_desc* desc, pdf_obj* dict);
};

namespace {

// Loads a stream's decoded bytes; null (with the failure) when it cannot be read.
fz_buffer* load_stream(fz_context* ctx, pdf_obj* stream, Failure& failure) {
  fz_buffer* buffer = nullptr;
  fz_var(buffer);
  fz_try(ctx) buffer = pdf_load_stream(ctx, stream);
  fz_catch(ctx) {
    record(ctx, failure);
    buffer = nullptr;
  }
  return buffer;
}

pdf_font_desc* load_font(fz_context* ctx, pdf_document* doc, pdf_obj* resources, pdf_obj* font, Failure& failure) {
  pdf_font_desc* desc = nullptr;
  fz_var(desc);
  fz_try(ctx) desc = font ? pdf_load_font(ctx, doc, resources, font) : pdf_load_hail_mary_font(ctx, doc);
  fz_catch(ctx) {
    record(ctx, failure);
    desc = nullptr;
  }
  return desc;
}

// A composite font whose descendant lacks its font descriptor is refused by MuPDF, though its
// encoding and character collection say all that text extraction needs: it is loaded again
// from a copy whose descendant describes a plain font (drawn with a substitute).
pdf_font_desc* load_font_without_descriptor(fz_context* ctx, pdf_document* doc, pdf_obj* resources, pdf_obj* font,
                                            Failure& failure) {
  pdf_font_desc* desc = nullptr;
  pdf_obj* top = nullptr;
  pdf_obj* descendant = nullptr;
  pdf_obj* descriptor = nullptr;
  pdf_obj* descendants = nullptr;
  fz_var(desc);
  fz_var(top);
  fz_var(descendant);
  fz_var(descriptor);
  fz_var(descendants);
  fz_try(ctx) {
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type0))) {
      pdf_obj* list = pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts));
      pdf_obj* first = pdf_is_array(ctx, list) ? pdf_array_get(ctx, list, 0) : list;
      if (pdf_is_dict(ctx, first) && !pdf_is_dict(ctx, pdf_dict_get(ctx, first, PDF_NAME(FontDescriptor)))) {
        descriptor = pdf_new_dict(ctx, doc, 4);
        pdf_dict_put(ctx, descriptor, PDF_NAME(Type), PDF_NAME(FontDescriptor));
        pdf_obj* name = pdf_dict_get(ctx, first, PDF_NAME(BaseFont));
        if (pdf_is_name(ctx, name)) pdf_dict_put(ctx, descriptor, PDF_NAME(FontName), name);
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(Flags), 32);  // nonsymbolic
        descendant = pdf_copy_dict(ctx, first);
        pdf_dict_put(ctx, descendant, PDF_NAME(FontDescriptor), descriptor);
        descendants = pdf_new_array(ctx, doc, 1);
        pdf_array_push(ctx, descendants, descendant);
        top = pdf_copy_dict(ctx, font);
        pdf_dict_put(ctx, top, PDF_NAME(DescendantFonts), descendants);
        desc = pdf_load_font(ctx, doc, resources, top);
      }
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, top);
    pdf_drop_obj(ctx, descendants);
    pdf_drop_obj(ctx, descendant);
    pdf_drop_obj(ctx, descriptor);
  }
  fz_catch(ctx) {
    record(ctx, failure);
    desc = nullptr;
  }
  return desc;
}

// Drops a buffer when the scope ends, however it ends.
struct BufferGuard {
  fz_context* ctx;
  fz_buffer* buffer;
  ~BufferGuard() { fz_drop_buffer(ctx, buffer); }
  std::string_view view() const {
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx, buffer, &data);
    return {reinterpret_cast<const char*>(data), size};
  }
};

// The Unicode table of a collection ("Adobe-Japan1-UCS2"); null when MuPDF has none by that
// name.
pdf_cmap* load_collection_unicode(fz_context* ctx, const std::string& collection, Failure& failure) {
  const std::string name = collection + "-UCS2";
  pdf_cmap* cmap = nullptr;
  fz_var(cmap);
  fz_try(ctx) cmap = pdf_load_system_cmap(ctx, name.c_str());
  fz_catch(ctx) {
    record(ctx, failure);
    cmap = nullptr;
  }
  return cmap;
}

// The collection a composite font's encoding was written for: named by a predefined CMap (the
// encoding itself or one it builds on), or by an embedded CMap's own CIDSystemInfo.
std::string encoding_collection(fz_context* ctx, pdf_obj* font, pdf_font_desc* desc) {
  constexpr int MAX_CHAIN = 8;  // CMaps building on CMaps
  int depth = 0;
  for (pdf_cmap* cmap = desc->encoding; cmap && depth < MAX_CHAIN; cmap = cmap->usecmap, ++depth) {
    for (const char* name : {cmap->cmap_name, cmap->usecmap_name}) {
      const std::string_view collection = cmap_collection(std::string_view(name, strnlen(name, sizeof cmap->cmap_name)));
      if (!collection.empty()) return std::string(collection);
    }
  }
  pdf_obj* info = pdf_dict_gets(ctx, pdf_dict_gets(ctx, font, "Encoding"), "CIDSystemInfo");
  if (pdf_is_array(ctx, info)) info = pdf_array_get(ctx, info, 0);
  const std::string registry = name_or_text(ctx, pdf_dict_gets(ctx, info, "Registry"));
  const std::string ordering = name_or_text(ctx, pdf_dict_gets(ctx, info, "Ordering"));
  if (registry.empty() || ordering.empty()) return {};
  return std::string(cmap_collection(registry + "-" + ordering + "-H"));
}

// An operand of a content stream operator. Arrays keep their numbers and strings only (the
// one array operand read is the text array of TJ); dictionaries keep nothing.
struct Operand {
  enum class Kind : uint8_t { Number, String, Name, Array, Other };
  Kind kind = Kind::Other;
  double number = 0;
  std::string text;
  std::vector<Operand> items;
};

constexpr size_t MAX_OPERANDS = 4096;   // operands waiting for an operator
constexpr size_t MAX_ARRAY_ITEMS = 1 << 20;

// One walk over a page's content streams. Operators take their operands from the top of the
// stack; operands an operator does not take stay for later ones, and an operator short of
// operands, or given the wrong kinds, is skipped.
struct Walk {
  PdfDocument::Impl* doc = nullptr;
  PageLayout* page = nullptr;
  GraphicsState state;
  std::vector<GraphicsState> stack;
  std::vector<pdf_obj*> resources;  // of the content being read, innermost last
  std::vector<pdf_obj*> form_path;  // forms being drawn, to stop one drawing itself
  std::unordered_map<const FontInfo*, uint32_t> page_fonts;
  // The path under construction: operators with their numbers. Painting or "n" ends it; it is
  // not part of the graphics state.
  struct PathSegment {
    char op;
    double v[6];
  };
  std::vector<PathSegment> path;
  size_t path_points = 0;
  const FontInfo* last_font = nullptr;
  uint32_t last_font_index = 0;

  fz_context* ctx() const { return doc->ctx; }

  uint32_t font_index(const FontInfo* info) {
    if (info == last_font) return last_font_index;
    auto it = page_fonts.find(info);
    if (it == page_fonts.end()) {
      it = page_fonts.emplace(info, static_cast<uint32_t>(page->font_names.size())).first;
      page->font_names.push_back(info->name);
    }
    last_font = info;
    last_font_index = it->second;
    return last_font_index;
  }

  void add_char(const Matrix& glyph_matrix, const TextState& text, unsigned code, int cid, double adv, double vx,
                double vy) {
    const FontInfo& info = *text.info;
    const double size = text.size;
    const double scaling = text.scaling * 0.01;
    double llx, lly, urx, ury;
    if (info.vertical) {
      llx = -vx;
      lly = vy + text.rise + adv;
      urx = -vx + size;
      ury = vy + text.rise;
    } else {
      const double descent = info.descent * size;
      llx = 0;
      lly = descent + text.rise;
      urx = adv;
      ury = descent + text.rise + size;
    }
    Char c;
    apply(glyph_matrix, llx, lly, c.box.x0, c.box.y0);
    apply(glyph_matrix, urx, ury, c.box.x1, c.box.y1);
    if (c.box.x1 < c.box.x0) std::swap(c.box.x0, c.box.x1);
    if (c.box.y1 < c.box.y0) std::swap(c.box.y0, c.box.y1);
    for (double v : {c.box.x0, c.box.y0, c.box.x1, c.box.y1})
      if (!(std::abs(v) < FAR)) return;
    const Matrix& m = glyph_matrix;
    c.upright = 0 < m.a * m.d * scaling && m.b * m.c <= 0;
    c.vertical = info.vertical;
    // Whether the glyph stands upright on the page turned by each quarter turn: its writing
    // direction (a, b), scaled, within 45 degrees of the right and its up direction (c, d)
    // within 45 degrees of the top. A counterclockwise quarter turn takes the matrix
    // (a, b, c, d) to (-b, a, -d, c).
    double xa = m.a * scaling, xb = m.b * scaling, yc = m.c, yd = m.d;
    c.upright_turns = 0;
    for (int k = 0; k < 4; ++k) {
      if (xa > std::abs(xb) && yd > std::abs(yc)) c.upright_turns |= static_cast<uint8_t>(1u << k);
      const double a = xa, cc = yc;
      xa = -xb;
      xb = a;
      yc = -yd;
      yd = cc;
    }
    c.size = info.vertical ? c.box.width() : c.box.height();
    c.advance = adv;
    c.font = font_index(&info);
    c.text = info.text(text.font, code, cid);
    if (page->chars.size() + page->figure_chars.size() >= doc->limits.max_page_chars)
      doc->fail("page " + std::to_string(page->number + 1) + " holds more than " +
                std::to_string(doc->limits.max_page_chars) + " characters");
    (form_path.empty() ? page->chars : page->figure_chars).push_back(std::move(c));
  }

  void add_path_object(PathObject object) {
    path_points += object.pts.size();
    if (path_points > doc->limits.max_page_path_points)
      doc->fail("page " + std::to_string(page->number + 1) + " draws paths of more than " +
                std::to_string(doc->limits.max_page_path_points) + " points");
    object.box = {object.pts[0].x, object.pts[0].y, object.pts[0].x, object.pts[0].y};
    for (const Point& p : object.pts) {
      object.box.x0 = std::min(object.box.x0, p.x);
      object.box.x1 = std::max(object.box.x1, p.x);
      object.box.y0 = std::min(object.box.y0, p.y);
      object.box.y1 = std::max(object.box.y1, p.y);
    }
    for (double v : {object.box.x0, object.box.y0, object.box.x1, object.box.y1})
      if (!(std::abs(v) < FAR)) return;
    page->paths.push_back(std::move(object));
  }

  // One subpath: a single "m" followed by at least one other operator.
  void paint_subpath(size_t begin, size_t end, bool stroke, bool fill) {
    std::string shape;
    std::vector<Point> pts;
    for (size_t i = begin; i < end; ++i) {
      const PathSegment& s = path[i];
      shape += s.op;
      // Each operator's point is its last pair of numbers; "h" returns to the start.
      double x, y;
      if (s.op == 'h') {
        x = path[begin].v[0];
        y = path[begin].v[1];
      } else {
        const int last = s.op == 'm' || s.op == 'l' ? 0 : (s.op == 'c' ? 4 : 2);
        x = s.v[last];
        y = s.v[last + 1];
      }
      Point p;
      apply(state.ctm, x, y, p.x, p.y);
      pts.push_back(p);
    }
    PathObject object;
    object.stroke = stroke;
    object.fill = fill;
    if (shape == "ml" || shape == "mlh") {
      object.kind = PathObject::Kind::Line;
      object.pts = {pts[0], pts[1]};
    } else if (shape == "mlllh" || shape == "mllll") {
      const bool closed = pts[0] == pts[4];
      const bool square = (pts[0].x == pts[1].x && pts[1].y == pts[2].y && pts[2].x == pts[3].x && pts[3].y == pts[0].y) ||
                          (pts[0].y == pts[1].y && pts[1].x == pts[2].x && pts[2].y == pts[3].y && pts[3].x == pts[0].x);
      object.kind = closed && square ? PathObject::Kind::Rect : PathObject::Kind::Curve;
      object.pts = std::move(pts);
    } else {
      object.kind = PathObject::Kind::Curve;
      object.pts = std::move(pts);
    }
    add_path_object(std::move(object));
  }

  void paint_path(bool stroke, bool fill) {
    if (doc->read_paths && !path.empty() && path[0].op == 'm') {
      // Subpaths start at each "m"; an "m" with nothing after it draws nothing.
      size_t start = 0;
      for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i].op == 'm') {
          if (i - start > 1) paint_subpath(start, i, stroke, fill);
          start = i;
        }
    }
    path.clear();
  }

  // Shows the strings and kerning numbers of one text operator.
  void show(const std::vector<const Operand*>& seq) {
    TextState& text = state.text;
    if (!text.font || !text.info || !text.font->encoding) return;  // no font selected: nothing can be placed
    fz_context* ctx = this->ctx();
    const Matrix matrix = multiply(text.matrix, state.ctm);
    const double scaling = text.scaling * 0.01;
    const double char_space = text.char_space * scaling;
    const double word_space = text.info->multibyte ? 0.0 : text.word_space * scaling;
    const double dxscale = 0.001 * text.size * scaling;
    const bool vertical = text.info->vertical;
    double x = text.x, y = text.y;
    bool need_char_space = false;
    for (const Operand* item : seq) {
      if (item->kind == Operand::Kind::Number) {
        (vertical ? y : x) -= item->number * dxscale;
        need_char_space = true;
        continue;
      }
      if (item->kind != Operand::Kind::String) continue;
      auto* s = reinterpret_cast<unsigned char*>(const_cast<char*>(item->text.data()));
      unsigned char* end = s + item->text.size();
      while (s < end) {
        unsigned int code = 0;
        int used = pdf_decode_cmap(text.font->encoding, s, end, &code);
        if (used <= 0) used = 1;
        s += std::min<ptrdiff_t>(used, end - s);
        int cid = pdf_lookup_cmap(text.font->encoding, code);
        if (cid < 0) cid = 0;
        if (need_char_space) (vertical ? y : x) += char_space;
        const Matrix glyph = translate(matrix, x, y);
        double adv, vx = 0, vy = 0;
        if (vertical) {
          const pdf_vmtx v = pdf_lookup_vmtx(ctx, text.font, cid);
          adv = v.w * 0.001 * text.size * scaling;
          vx = v.x * text.size * 0.001;
          vy = (1000 - v.y) * text.size * 0.001;
        } else {
          adv = text.info->width(ctx, text.font, cid) * text.size * scaling;
        }
        add_char(glyph, text, code, cid, adv, vx, vy);
        (vertical ? y : x) += adv;
        if (cid == 32 && word_space != 0) (vertical ? y : x) += word_space;
        need_char_space = true;
      }
    }
    text.x = x;
    text.y = y;
  }

  void next_line() {
    TextState& t = state.text;
    t.matrix = {t.matrix.a, t.matrix.b, t.matrix.c, t.matrix.d, t.leading * t.matrix.c + t.matrix.e,
                t.leading * t.matrix.d + t.matrix.f};
    t.x = t.y = 0;
  }

  void move(double tx, double ty) {
    TextState& t = state.text;
    t.matrix = translate(t.matrix, tx, ty);
    t.x = t.y = 0;
  }

  void select_font(const std::string& name, double size) {
    fz_context* ctx = this->ctx();
    state.text.size = size;
    pdf_obj* res = resources.empty() ? nullptr : resources.back();
    pdf_obj* dict = pdf_dict_gets(ctx, pdf_dict_gets(ctx, res, "Font"), name.c_str());
    pdf_obj* key = pdf_resolve_indirect(ctx, dict);
    if (!pdf_is_dict(ctx, key)) key = nullptr;  // an unknown font: a nameless one without widths
    auto found = doc->font_by_dict.find(key);
    if (found == doc->font_by_dict.end()) {
      Failure failure;
      pdf_font_desc* desc = load_font(ctx, doc->doc, res, key, failure);
      if (!desc && key && failure.code != FZ_ERROR_MEMORY)
        desc = load_font_without_descriptor(ctx, doc->doc, res, key, failure);
      if (!desc && key) desc = load_font(ctx, doc->doc, res, nullptr, failure);  // a broken font
      if (!desc) {
        if (failure.code == FZ_ERROR_MEMORY) doc->fail("the document needs more memory than allowed");
        state.text.font = nullptr;
        state.text.info = nullptr;
        return;
      }
      found = doc->font_by_dict.emplace(key, doc->adopt_font(desc, key)).first;
    }
    state.text.font = found->second.first;
    state.text.info = found->second.second;
  }

  // A form XObject is a figure: its text is read with a fresh state under the form's matrix
  // and kept apart. Forms without a /BBox are not drawn; a form inside itself is drawn once.
  void draw_form(const std::string& name) {
    fz_context* ctx = this->ctx();
    pdf_obj* res = resources.empty() ? nullptr : resources.back();
    // Streams are known by their reference; the path compares the objects themselves.
    pdf_obj* form = pdf_dict_gets(ctx, pdf_dict_gets(ctx, res, "XObject"), name.c_str());
    pdf_obj* object = pdf_resolve_indirect(ctx, form);
    if (!pdf_is_stream(ctx, form) || !pdf_name_eq(ctx, pdf_dict_gets(ctx, form, "Subtype"), PDF_NAME(Form))) return;
    if (!pdf_dict_gets(ctx, form, "BBox")) return;
    if (static_cast<int>(form_path.size()) >= doc->limits.max_form_depth) return;
    if (std::find(form_path.begin(), form_path.end(), object) != form_path.end()) return;
    Matrix matrix;
    pdf_obj* m = pdf_dict_gets(ctx, form, "Matrix");
    if (pdf_is_array(ctx, m) && pdf_array_len(ctx, m) >= 6)
      matrix = {pdf_array_get_real(ctx, m, 0), pdf_array_get_real(ctx, m, 1), pdf_array_get_real(ctx, m, 2),
                pdf_array_get_real(ctx, m, 3), pdf_array_get_real(ctx, m, 4), pdf_array_get_real(ctx, m, 5)};
    pdf_obj* form_resources = pdf_dict_gets(ctx, form, "Resources");
    if (!pdf_is_dict(ctx, form_resources)) form_resources = res;

    GraphicsState saved_state = state;
    std::vector<GraphicsState> saved_stack = std::move(stack);
    std::vector<PathSegment> saved_path = std::move(path);  // a form builds its own paths
    stack.clear();
    path.clear();
    state = GraphicsState{};
    state.ctm = multiply(matrix, saved_state.ctm);
    resources.push_back(form_resources);
    form_path.push_back(object);
    run_stream(form);
    form_path.pop_back();
    resources.pop_back();
    state = saved_state;
    stack = std::move(saved_stack);
    path = std::move(saved_path);
  }

  void run_stream(pdf_obj* stream) {
    Failure failure;
    fz_buffer* buffer = load_stream(ctx(), stream, failure);
    if (!buffer) {
      if (failure.code == FZ_ERROR_MEMORY) doc->fail("the document needs more memory than allowed");
      doc->fail("page " + std::to_string(page->number + 1) + ": a content stream cannot be read (" +
                failure.message + ")");
    }
    BufferGuard guard{ctx(), buffer};
    std::vector<Operand> operands;
    interpret(guard.view(), operands);
  }

  void interpret(std::string_view data, std::vector<Operand>& operands) {
    ContentLexer lexer(data);
    // Open arrays and dictionaries: arrays collect at their first level, dictionaries nothing.
    int array_depth = 0, dict_depth = 0;
    Operand array;
    auto push = [&](Operand operand) {
      if (dict_depth > 0) return;
      if (array_depth > 0) {
        if (array_depth == 1 && array.items.size() < MAX_ARRAY_ITEMS &&
            (operand.kind == Operand::Kind::Number || operand.kind == Operand::Kind::String))
          array.items.push_back(std::move(operand));
        return;
      }
      if (operands.size() < MAX_OPERANDS) operands.push_back(std::move(operand));
    };
    for (ContentToken token = lexer.next(); token.kind != ContentToken::Kind::End; token = lexer.next()) {
      switch (token.kind) {
        case ContentToken::Kind::Number: {
          Operand o;
          o.kind = Operand::Kind::Number;
          o.number = token.number;
          push(std::move(o));
          break;
        }
        case ContentToken::Kind::String:
        case ContentToken::Kind::Name: {
          Operand o;
          o.kind = token.kind == ContentToken::Kind::String ? Operand::Kind::String : Operand::Kind::Name;
          o.text = std::move(token.text);
          push(std::move(o));
          break;
        }
        case ContentToken::Kind::ArrayBegin:
          if (dict_depth == 0 && array_depth++ == 0) array = Operand{Operand::Kind::Array, 0, {}, {}};
          break;
        case ContentToken::Kind::ArrayEnd:
          if (dict_depth == 0 && array_depth > 0 && --array_depth == 0) push(std::move(array));
          break;
        case ContentToken::Kind::DictBegin:
          ++dict_depth;
          break;
        case ContentToken::Kind::DictEnd:
          if (dict_depth > 0 && --dict_depth == 0) {
            Operand o;  // a dictionary operand (of BDC, DP): its contents are never read
            push(std::move(o));
          }
          break;
        case ContentToken::Kind::Keyword:
          if (array_depth > 0 || dict_depth > 0) break;  // keywords inside (true, null, ...) are values
          if (token.text == "BI") {
            // An inline image: its parameters up to ID, then its data up to EI.
            for (ContentToken t = lexer.next(); t.kind != ContentToken::Kind::End; t = lexer.next())
              if (t.kind == ContentToken::Kind::Keyword && t.text == "ID") {
                lexer.skip_inline_image();
                break;
              }
            break;
          }
          base::poll_stop();  // a content stream of millions of operators
          execute(token.text, operands);
          break;
        case ContentToken::Kind::End: break;
      }
    }
  }

  // The last `n` operands, taken off the stack; empty when there are fewer.
  static std::vector<Operand> take(std::vector<Operand>& operands, size_t n) {
    if (operands.size() < n) return {};
    std::vector<Operand> out(std::make_move_iterator(operands.end() - static_cast<ptrdiff_t>(n)),
                             std::make_move_iterator(operands.end()));
    operands.resize(operands.size() - n);
    return out;
  }

  static bool numbers(const std::vector<Operand>& args) {
    for (const Operand& a : args)
      if (a.kind != Operand::Kind::Number) return false;
    return true;
  }

  void execute(const std::string& op, std::vector<Operand>& operands) {
    auto args = [&](size_t n) { return take(operands, n); };
    if (op == "q") {
      stack.push_back(state);
    } else if (op == "Q") {
      if (!stack.empty()) {
        state = stack.back();
        stack.pop_back();
      }
    } else if (op == "cm" || op == "Tm") {
      const auto a = args(6);
      if (a.size() != 6 || !numbers(a)) return;
      const Matrix m{a[0].number, a[1].number, a[2].number, a[3].number, a[4].number, a[5].number};
      if (op == "cm") {
        state.ctm = multiply(m, state.ctm);
      } else {
        state.text.matrix = m;
        state.text.x = state.text.y = 0;
      }
    } else if (op == "BT") {
      state.text.matrix = Matrix{};
      state.text.x = state.text.y = 0;
    } else if (op == "Tc" || op == "Tw" || op == "Tz" || op == "TL" || op == "Ts" || op == "Tr") {
      const auto a = args(1);
      if (a.size() != 1 || !numbers(a)) return;
      const double v = a[0].number;
      if (op == "Tc") state.text.char_space = v;
      else if (op == "Tw") state.text.word_space = v;
      else if (op == "Tz") state.text.scaling = v;
      else if (op == "TL") state.text.leading = -v;
      else if (op == "Ts") state.text.rise = v;
    } else if (op == "Tf") {
      const auto a = args(2);
      if (a.size() != 2 || a[0].kind != Operand::Kind::Name || a[1].kind != Operand::Kind::Number) return;
      select_font(a[0].text, a[1].number);
    } else if (op == "Td" || op == "TD") {
      const auto a = args(2);
      if (a.size() != 2 || !numbers(a)) return;
      if (op == "TD") state.text.leading = a[1].number;
      move(a[0].number, a[1].number);
    } else if (op == "T*") {
      next_line();
    } else if (op == "Tj" || op == "'") {
      const auto a = args(1);
      if (a.size() != 1 || a[0].kind != Operand::Kind::String) return;
      if (op == "'") next_line();
      show({&a[0]});
    } else if (op == "\"") {
      const auto a = args(3);
      if (a.size() != 3 || a[0].kind != Operand::Kind::Number || a[1].kind != Operand::Kind::Number ||
          a[2].kind != Operand::Kind::String)
        return;
      state.text.word_space = a[0].number;
      state.text.char_space = a[1].number;
      next_line();
      show({&a[2]});
    } else if (op == "TJ") {
      const auto a = args(1);
      if (a.size() != 1 || a[0].kind != Operand::Kind::Array) return;
      std::vector<const Operand*> seq;
      seq.reserve(a[0].items.size());
      for (const Operand& item : a[0].items) seq.push_back(&item);
      show(seq);
    } else if (op == "Do") {
      const auto a = args(1);
      if (a.size() != 1 || a[0].kind != Operand::Kind::Name) return;
      draw_form(a[0].text);
    } else if (doc->read_paths && (op == "m" || op == "l" || op == "c" || op == "v" || op == "y" || op == "re")) {
      const size_t n = op == "c" ? 6 : (op == "v" || op == "y" || op == "re") ? 4 : 2;
      const auto a = args(n);
      if (a.size() != n || !numbers(a)) return;
      if (path.size() >= MAX_OPERANDS * 64) path.clear();  // an endless unpainted path draws nothing
      if (op == "re") {
        const double x = a[0].number, y = a[1].number, w = a[2].number, h = a[3].number;
        path.push_back({'m', {x, y}});
        path.push_back({'l', {x + w, y}});
        path.push_back({'l', {x + w, y + h}});
        path.push_back({'l', {x, y + h}});
        path.push_back({'h', {}});
      } else {
        PathSegment segment{op[0], {}};
        for (size_t i = 0; i < n; ++i) segment.v[i] = a[i].number;
        path.push_back(segment);
      }
    } else if (doc->read_paths && op == "h") {
      path.push_back({'h', {}});
    } else if (op == "S" || op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*") {
      paint_path(op == "S" || op[0] == 'B', op[0] != 'S');
    } else if (op == "s" || op == "b" || op == "b*") {
      if (doc->read_paths) path.push_back({'h', {}});
      paint_path(true, op[0] == 'b');
    } else if (op == "n") {
      path.clear();
    }
    // Every other operator draws nothing the layout reads; its operands stay.
  }
};

}  // namespace

PdfDocument::PdfDocument(const std::string& path, DocumentLimits limits)
    : impl_(std::make_unique<Impl>(path, limits)) {}

std::pair<pdf_font_desc*, const FontInfo*> PdfDocument::Impl::adopt_font(pdf_font_desc* desc, pdf_obj* dict) {
  loaded_fonts.push_back(desc);
  auto info = std::make_unique<FontInfo>(describe_font(ctx, dict, desc));
  if (!dict) {
    info->has_widths = true;
    info->widths.clear();
    info->default_width = 0;
  }
  FontInfo& font = *font_infos.emplace_back(std::move(info));
  if (!dict) return {desc, &font};
  Failure failure;
  pdf_obj* to_unicode = pdf_dict_gets(ctx, dict, "ToUnicode");
  if (pdf_is_stream(ctx, to_unicode)) {
    // A map that cannot be read leaves MuPDF's reading of it (if any) alone.
    if (fz_buffer* buffer = load_stream(ctx, to_unicode, failure)) {
      BufferGuard guard{ctx, buffer};
      font.code_to_unicode = ToUnicodeMap(guard.view());
    }
  }
  if (font.multibyte && !desc->cid_to_ucs) {
    const std::string collection = encoding_collection(ctx, dict, desc);
    if (!collection.empty()) font.collection_unicode = load_collection_unicode(ctx, collection, failure);
  }
  if (failure.code == FZ_ERROR_MEMORY) fail("the document needs more memory than allowed");
  return {desc, &font};
}

namespace {

// Chooses the page's reading turn: the quarter turn under which most of its characters stand
// upright, preferring on ties the page as shown, then the page as it was before its rotation.
// Character sizes follow: a sideways glyph's box height is its advance on the page as shown.
void set_reading_turn(PageLayout& page) {
  std::array<size_t, 4> upright{};
  for (const auto* chars : {&page.chars, &page.figure_chars})
    for (const Char& c : *chars)
      for (int k = 0; k < 4; ++k) upright[k] += (c.upright_turns >> k) & 1u;
  const int unrotated = page.rotation / 90;
  int best = 0;
  for (int k : {unrotated, 1, 2, 3})
    if (upright[k] > upright[best]) best = k;
  page.reading_turn = best;
  if (best % 2 == 0) return;
  for (auto* chars : {&page.chars, &page.figure_chars})
    for (Char& c : *chars) c.size = c.size == c.box.height() ? c.box.width() : c.box.height();
}

// Everything on the page, its box included, turned counterclockwise by `quarters`.
void turn_page(PageLayout& page, int quarters) {
  const double width = page.bbox.width(), height = page.bbox.height();
  auto turn = [&](Rect& box) { box = turned(box, quarters, width, height); };
  for (auto* chars : {&page.chars, &page.figure_chars})
    for (Char& c : *chars) turn(c.box);
  for (PathObject& path : page.paths) {
    turn(path.box);
    for (Point& p : path.pts) p = turned(p, quarters, width, height);
  }
  for (TextLine& line : page.lines) turn(line.box);
  for (TextBox& box : page.boxes) turn(box.box);
  turn(page.bbox);
}

}  // namespace

PdfDocument::~PdfDocument() = default;

int PdfDocument::page_count() const { return impl_->pages; }

void PdfDocument::set_read_paths(bool on) { impl_->read_paths = on; }

PageLayout PdfDocument::read_page(int index) {
  PageLayout page;
  read_page(index, page);
  return page;
}

void PdfDocument::read_page(int index, PageLayout& page) {
  Impl& d = *impl_;
  fz_context* ctx = d.ctx;
  if (index < 0 || index >= d.pages) throw ValueError("page index out of range: " + std::to_string(index));
  Failure failure;
  pdf_obj* page_obj = d.session.page_object(index);
  if (!pdf_is_dict(ctx, page_obj)) d.fail("page " + std::to_string(index + 1) + " cannot be read (no page object)");

  // Emptied, keeping the room it has: a document's pages are read one after another into
  // the same layout, which spares the memory system a fresh allocation per page.
  page.number = index;
  page.rotation = 0;
  page.reading_turn = 0;
  page.font_names.clear();
  page.chars.clear();
  page.figure_chars.clear();
  page.lines.clear();
  page.boxes.clear();
  page.containers.clear();
  page.paths.clear();

  // The page space: the media box's lower left corner at the origin, the rotation applied.
  PageSetup setup;
  if (!read_page_setup(ctx, page_obj, setup, failure))
    d.fail("page " + std::to_string(index + 1) + " cannot be read (" + failure.message + ")");
  double x0 = 0, y0 = 0, x1 = 612, y1 = 792;
  if (setup.has_media) {
    x0 = setup.media[0];
    y0 = setup.media[1];
    x1 = setup.media[2];
    y1 = setup.media[3];
  }
  page.rotation = ((setup.rotate % 360) + 360) % 360;
  Matrix ctm;
  switch (page.rotation) {
    case 90: ctm = {0, -1, 1, 0, -y0, x1}; break;
    case 180: ctm = {-1, 0, 0, -1, x1, y1}; break;
    case 270: ctm = {0, 1, -1, 0, y1, -x0}; break;
    default: ctm = {1, 0, 0, 1, -x0, -y0}; break;
  }
  double px0, py0, px1, py1;
  apply(ctm, x0, y0, px0, py0);
  apply(ctm, x1, y1, px1, py1);
  page.bbox = {0, 0, std::abs(px0 - px1), std::abs(py0 - py1)};
  if (!(page.bbox.x1 < FAR && page.bbox.y1 < FAR))
    d.fail("page " + std::to_string(index + 1) + " has an unusable media box");

  pdf_obj* resources = setup.resources;
  pdf_obj* contents = setup.contents;
  if (!contents) return;

  Walk walk;
  walk.doc = &d;
  walk.page = &page;
  walk.state.ctm = ctm;
  walk.resources.push_back(resources);
  // The page's content: one stream or an array of them, read one after the other.
  if (pdf_is_array(ctx, contents)) {
    const int n = pdf_array_len(ctx, contents);
    for (int i = 0; i < n; ++i) {
      pdf_obj* stream = pdf_array_get(ctx, contents, i);
      if (pdf_is_stream(ctx, stream)) walk.run_stream(stream);
    }
  } else if (pdf_is_stream(ctx, contents)) {
    walk.run_stream(contents);
  }
  d.check_intact();
  if (page.rotation != 0) set_reading_turn(page);
}

PageLayout PdfDocument::analyze_page(int index, const LayoutParams& params) {
  PageLayout page;
  analyze_page(index, page, params);
  return page;
}

void PdfDocument::analyze_page(int index, PageLayout& page, const LayoutParams& params) {
  read_page(index, page);
  // Lines run, and boxes follow each other, in the page's reading turn; their boxes are then
  // given back in page space.
  const int turn = page.reading_turn;
  if (turn) turn_page(page, turn);
  try {
    analyze_layout(page, params);
  } catch (const LayoutTooComplexError& error) {
    impl_->fail("page " + std::to_string(index + 1) + ": " + error.what());
  }
  if (turn) turn_page(page, 4 - turn);
}

}  // namespace sorvane::platform::pdf_layout
