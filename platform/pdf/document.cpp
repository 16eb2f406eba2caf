#include "platform/pdf/document.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/pdf/decoding_png.hpp"
#include "platform/pdf/inline_images.hpp"
#include "platform/pdf/png_writer.hpp"
#include "platform/pdf/stop_watch.hpp"
#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::pdf {

bool Rect::intersects(const Rect& other) const {
  if (is_empty() || other.is_empty()) return false;
  return std::max(x0, other.x0) < std::min(x1, other.x1) && std::max(y0, other.y0) < std::min(y1, other.y1);
}

namespace {

Rect to_rect(const fz_rect& r) { return {r.x0, r.y0, r.x1, r.y1}; }

// Whether two boxes overlap with a positive extent or one lies on the other's inside; boxes
// of no width or height count where they lie (a zero-width character box inside the page).
bool overlaps(const fz_rect& a, const fz_rect& b) {
  return !(a.x0 >= b.x1 || a.y0 >= b.y1 || a.x1 <= b.x0 || a.y1 <= b.y0);
}

fz_document* as_document(pdf_document* doc) { return &doc->super; }

// ---------------------------------------------------------------------------------------------
// MuPDF calls that may raise, each behind its own try block; no C++ object with a destructor
// lives in these frames, so MuPDF's non-local exits are safe.

// Whether two objects are one: the same object, or references to the same object number.
bool same_object(fz_context* ctx, pdf_obj* a, pdf_obj* b) {
  if (a == b) return true;
  return pdf_is_indirect(ctx, a) && pdf_is_indirect(ctx, b) && pdf_to_num(ctx, a) == pdf_to_num(ctx, b) &&
         pdf_to_gen(ctx, a) == pdf_to_gen(ctx, b);
}

// Page `index` of the session's walk of the page tree. MuPDF finds a page by its number in
// the tree the session installed; should it find another object there (the file's own tree,
// rebuilt by a repair, or a page without /Type whose stray /Kids makes MuPDF take it for a
// branch), the page is refused rather than another page read in its place.
fz_page* load_page(fz_context* ctx, pdf_document* doc, int index, pdf_obj* expected, fz_rect& bounds,
                   MupdfFailure& failure) {
  fz_page* page = nullptr;
  fz_var(page);
  fz_try(ctx) {
    page = fz_load_page(ctx, as_document(doc), index);
    if (!same_object(ctx, pdf_page_from_fz_page(ctx, page)->obj, expected))
      fz_throw(ctx, FZ_ERROR_GENERIC, "another object stands in its place in the page tree");
    bounds = fz_bound_page(ctx, page);
  }
  fz_catch(ctx) {
    fz_drop_page(ctx, page);
    page = nullptr;
    record_failure(ctx, failure);
  }
  return page;
}

// Characters off the page are dropped when the blocks are read (MuPDF's own test for that
// bounds every glyph's outline, a large share of the extraction's time).
constexpr int TEXT_FLAGS = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_PRESERVE_IMAGES;

fz_stext_page* extract_text(fz_context* ctx, fz_page* page, fz_rect bounds, int flags, fz_cookie* cookie,
                            MupdfFailure& failure) {
  fz_stext_page* text = nullptr;
  fz_device* device = nullptr;
  fz_var(text);
  fz_var(device);
  fz_try(ctx) {
    fz_stext_options options{};
    options.flags = flags;
    text = fz_new_stext_page(ctx, bounds);
    device = fz_new_stext_device(ctx, text, &options);
    fz_run_page(ctx, page, device, fz_identity, cookie);
    fz_close_device(ctx, device);
  }
  fz_always(ctx) fz_drop_device(ctx, device);
  fz_catch(ctx) {
    fz_drop_stext_page(ctx, text);
    text = nullptr;
    record_failure(ctx, failure);
  }
  return text;
}

fz_buffer* image_as_png(fz_context* ctx, fz_image* image, MupdfFailure& failure) {
  fz_buffer* buffer = nullptr;
  fz_var(buffer);
  fz_try(ctx) buffer = fz_new_buffer_from_image_as_png(ctx, image, fz_default_color_params);
  fz_catch(ctx) {
    buffer = nullptr;
    record_failure(ctx, failure);
  }
  return buffer;
}

fz_image* load_image(fz_context* ctx, pdf_document* doc, pdf_obj* object, MupdfFailure& failure) {
  fz_image* image = nullptr;
  fz_var(image);
  fz_try(ctx) image = pdf_load_image(ctx, doc, object);
  fz_catch(ctx) {
    image = nullptr;
    record_failure(ctx, failure);
  }
  return image;
}

// An empty, fully transparent image of one pixel, put in MuPDF's store as what `object`
// loads to: drawing the page then shows nothing in its place. Null on failure.
fz_image* store_stand_in(fz_context* ctx, pdf_obj* object) {
  fz_pixmap* pixmap = nullptr;
  fz_image* image = nullptr;
  fz_var(pixmap);
  fz_var(image);
  fz_try(ctx) {
    pixmap = fz_new_pixmap(ctx, nullptr, 1, 1, nullptr, 1);
    fz_clear_pixmap(ctx, pixmap);
    image = fz_new_image_from_pixmap(ctx, pixmap, nullptr);
    pdf_store_item(ctx, object, image, fz_image_size(ctx, image));
  }
  fz_always(ctx) fz_drop_pixmap(ctx, pixmap);
  fz_catch(ctx) {
    fz_drop_image(ctx, image);
    image = nullptr;
  }
  return image;
}

// The image XObjects that a page's resources name, in form XObjects too (to a bounded depth,
// each dictionary once), with their names; the walk stops quietly where an entry cannot be
// read, as drawing the page will then report it.
struct NamedImage {
  pdf_obj* object;
  const char* name;
};

constexpr int MAX_FORM_DEPTH = 16;
constexpr size_t MAX_NAMED_IMAGES = 4096;

void collect_images(fz_context* ctx, pdf_obj* resources, int depth, std::vector<NamedImage>& out,
                    std::vector<int>& visited) {
  if (depth > MAX_FORM_DEPTH || !pdf_is_dict(ctx, resources)) return;
  const int number = pdf_to_num(ctx, resources);
  if (number > 0) {
    if (std::find(visited.begin(), visited.end(), number) != visited.end()) return;
    visited.push_back(number);
  }
  pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
  const int count = pdf_is_dict(ctx, xobjects) ? pdf_dict_len(ctx, xobjects) : 0;
  for (int i = 0; i < count && out.size() < MAX_NAMED_IMAGES; ++i) {
    pdf_obj* object = pdf_dict_get_val(ctx, xobjects, i);
    if (!pdf_is_dict(ctx, object)) continue;
    pdf_obj* subtype = pdf_dict_get(ctx, object, PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Image)))
      out.push_back({object, pdf_to_name(ctx, pdf_dict_get_key(ctx, xobjects, i))});
    else if (pdf_name_eq(ctx, subtype, PDF_NAME(Form)))
      collect_images(ctx, pdf_dict_get(ctx, object, PDF_NAME(Resources)), depth + 1, out, visited);
  }
}

bool page_images(fz_context* ctx, pdf_obj* page, std::vector<NamedImage>& out) {
  std::vector<int> visited;
  int done = 0;
  fz_var(done);
  fz_try(ctx) {
    collect_images(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)), 0, out, visited);
    done = 1;
  }
  fz_catch(ctx) done = 0;
  return done != 0;
}

fz_link* load_links(fz_context* ctx, fz_page* page, MupdfFailure& failure) {
  fz_link* links = nullptr;
  fz_var(links);
  fz_try(ctx) links = fz_load_links(ctx, page);
  fz_catch(ctx) {
    links = nullptr;
    record_failure(ctx, failure);
  }
  return links;
}

// The page drawn at `zoom` in RGB on white, as fz_new_pixmap_from_page draws it, over `area`
// (the page's bounds at that zoom, rounded out), into `samples`, whose rows lie `stride`
// bytes apart. False on failure.
bool draw_page(fz_context* ctx, fz_page* page, float zoom, fz_irect area, unsigned char* samples, int stride,
               fz_cookie* cookie, MupdfFailure& failure) {
  fz_pixmap* pixmap = nullptr;
  fz_device* device = nullptr;
  int drawn = 0;
  fz_var(pixmap);
  fz_var(device);
  fz_var(drawn);
  fz_try(ctx) {
    pixmap = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), area.x1 - area.x0, area.y1 - area.y0, nullptr, 0,
                                     stride, samples);
    pixmap->x = area.x0;
    pixmap->y = area.y0;
    fz_clear_pixmap_with_value(ctx, pixmap, 0xff);
    device = fz_new_draw_device(ctx, fz_scale(zoom, zoom), pixmap);
    fz_run_page(ctx, page, device, fz_identity, cookie);
    fz_close_device(ctx, device);
    drawn = 1;
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device);
    fz_drop_pixmap(ctx, pixmap);  // the samples stay: they belong to the caller
  }
  fz_catch(ctx) record_failure(ctx, failure);
  return drawn != 0;
}

fz_buffer* render_clip(fz_context* ctx, fz_page* page, fz_irect area, fz_cookie* cookie, MupdfFailure& failure) {
  fz_pixmap* pixmap = nullptr;
  fz_device* device = nullptr;
  fz_buffer* buffer = nullptr;
  fz_var(pixmap);
  fz_var(device);
  fz_var(buffer);
  fz_try(ctx) {
    pixmap = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), area, nullptr, 0);
    fz_clear_pixmap_with_value(ctx, pixmap, 0xff);
    device = fz_new_draw_device(ctx, fz_identity, pixmap);
    fz_run_page(ctx, page, device, fz_identity, cookie);
    fz_close_device(ctx, device);
    buffer = fz_new_buffer_from_pixmap_as_png(ctx, pixmap, fz_default_color_params);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device);
    fz_drop_pixmap(ctx, pixmap);
  }
  fz_catch(ctx) {
    buffer = nullptr;
    record_failure(ctx, failure);
  }
  return buffer;
}

std::string buffer_bytes(fz_context* ctx, fz_buffer* buffer) {
  unsigned char* data = nullptr;
  const size_t size = fz_buffer_storage(ctx, buffer, &data);
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Drops a MuPDF object when the C++ scope that uses it ends, on every path.
template <class T, void (*Drop)(fz_context*, T*)>
struct Held {
  fz_context* ctx;
  T* object;
  ~Held() { Drop(ctx, object); }
};

// ---------------------------------------------------------------------------------------------
// Text blocks.

// Font names without the subset tag ("ABCDEF+Name" -> "Name"), looked up once per font.
class FontNames {
 public:
  explicit FontNames(fz_context* ctx) : ctx_(ctx) {}

  const std::string& name(fz_font* font) {
    auto it = names_.find(font);
    if (it != names_.end()) return it->second;
    const char* name = font ? fz_font_name(ctx_, font) : "";
    std::string_view view = name ? name : "";
    const size_t plus = view.find('+');
    if (plus == 6) view.remove_prefix(7);
    return names_.emplace(font, std::string(view)).first->second;
  }

  int style_flags(fz_font* font) {
    auto it = flags_.find(font);
    if (it != flags_.end()) return it->second;
    int flags = 0;
    if (font) {
      if (fz_font_is_italic(ctx_, font)) flags |= ITALIC;
      if (fz_font_is_serif(ctx_, font)) flags |= SERIFED;
      if (fz_font_is_monospaced(ctx_, font)) flags |= MONOSPACED;
      if (fz_font_is_bold(ctx_, font)) flags |= BOLD;
    }
    return flags_.emplace(font, flags).first->second;
  }

 private:
  fz_context* ctx_;
  std::unordered_map<fz_font*, std::string> names_;
  std::unordered_map<fz_font*, int> flags_;
};

// A character raised above the line's first one by more than a tenth of its size, on a
// horizontal left-to-right line.
bool is_superscript(const fz_stext_line* line, const fz_stext_char* ch) {
  if (line->wmode != 0 || line->dir.x != 1 || line->dir.y != 0) return false;
  return ch->origin.y < line->first_char->origin.y - ch->size * 0.1f;
}

void append_char(std::string& out, int c) {
  const bool valid = c >= 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
  base::append_utf8(out, valid ? static_cast<char32_t>(c) : U'\uFFFD');
}

// The box of a character's quad, and the union of boxes that skips boxes without area (as
// fz_rect_from_quad and fz_union_rect compute them; inline here, as they run per character).
fz_rect quad_box(const fz_quad& q) {
  return fz_make_rect(std::min(std::min(q.ul.x, q.ur.x), std::min(q.ll.x, q.lr.x)),
                      std::min(std::min(q.ul.y, q.ur.y), std::min(q.ll.y, q.lr.y)),
                      std::max(std::max(q.ul.x, q.ur.x), std::max(q.ll.x, q.lr.x)),
                      std::max(std::max(q.ul.y, q.ur.y), std::max(q.ll.y, q.lr.y)));
}

fz_rect union_box(const fz_rect& a, const fz_rect& b) {
  if (fz_is_empty_rect(b)) return a;
  if (fz_is_empty_rect(a)) return b;
  return fz_make_rect(std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1));
}

// The spans of a line: maximal runs of characters of one font name, size, color and flags.
// Characters that lie wholly off the page are left out, and the line's box is made of the
// characters kept (as MuPDF makes it of all its characters). False when none is kept.
bool read_line(const fz_stext_line* line, const fz_rect& page_box, FontNames& fonts, Line& out) {
  Span* span = nullptr;
  const std::string* span_font = nullptr;
  fz_rect span_box = fz_empty_rect;
  fz_rect line_box = fz_empty_rect;
  bool kept = false;
  fz_font* last_font = nullptr;
  const std::string* font = nullptr;
  int font_flags = 0;
  for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
    const fz_rect box = quad_box(ch->quad);
    if (!overlaps(page_box, box)) continue;
    if (!kept || ch->font != last_font) {
      last_font = ch->font;
      font = &fonts.name(ch->font);
      font_flags = fonts.style_flags(ch->font);
    }
    kept = true;
    line_box = union_box(line_box, box);
    const int flags = font_flags | (is_superscript(line, ch) ? SUPERSCRIPT : 0);
    const auto color = static_cast<uint32_t>(ch->color) & 0xFFFFFFu;
    const double size = ch->size;
    if (!span || span->size != size || span->flags != flags || span->color != color ||
        (span_font != font && *span_font != *font)) {
      out.spans.emplace_back();
      span = &out.spans.back();
      span->size = size;
      span->flags = flags;
      span->color = color;
      span->font = *font;
      span_font = font;
      span_box = box;
    } else {
      span_box = union_box(span_box, box);
    }
    span->bbox = to_rect(span_box);
    append_char(span->text, ch->c);
  }
  out.bbox = to_rect(line_box);
  return kept;
}

// ---------------------------------------------------------------------------------------------
// Image blocks.

// Whether the embedded JPEG shows the image as MuPDF draws it, so that its bytes can stand
// for the image: gray or RGB, no decode array, color key or mask role, and no color transform
// forced by the document (a decoder would apply its own default).
bool jpeg_stands_for_image(const fz_image* image, const fz_compressed_buffer* compressed) {
  if (!compressed || compressed->params.type != FZ_IMAGE_JPEG) return false;
  if (image->imagemask || image->use_decode || image->use_colorkey) return false;
  if (image->n != 1 && image->n != 3) return false;
  return compressed->params.u.jpeg.color_transform == -1;
}

// Drawing the stored pixels upright at one density shows the image as placed unless the
// placement turns, mirrors or shears it, or stretches one side by half a pixel or more.
bool placement_changes_image(const fz_matrix& m, int width, int height) {
  if (m.b != 0 || m.c != 0 || !(m.a > 0) || !(m.d > 0)) return true;
  const double density = std::max(width / static_cast<double>(m.a), height / static_cast<double>(m.d));
  return std::abs(density * m.a - width) >= 0.5 || std::abs(density * m.d - height) >= 0.5;
}

// The names of the page's images, as loaded before the page is drawn; each held while the
// page's blocks are read, so that an image block is told by the image it holds.
class ImageNames {
 public:
  explicit ImageNames(fz_context* ctx) : ctx_(ctx) {}
  ~ImageNames() {
    for (auto& [image, name] : names_) fz_drop_image(ctx_, image);
  }
  ImageNames(const ImageNames&) = delete;
  ImageNames& operator=(const ImageNames&) = delete;

  // Takes over the reference to `image`.
  void add(fz_image* image, std::string name) {
    if (!names_.emplace(image, std::move(name)).second) fz_drop_image(ctx_, image);
  }
  std::string name(const fz_image* image) const {
    const auto it = names_.find(const_cast<fz_image*>(image));
    return it == names_.end() ? std::string() : it->second;
  }

 private:
  fz_context* ctx_;
  std::unordered_map<fz_image*, std::string> names_;
};

Block read_image_block(fz_context* ctx, const fz_stext_block* block, const ImageNames& names) {
  Block out;
  out.kind = Block::Kind::Image;
  out.bbox = to_rect(block->bbox);
  fz_image* image = block->u.i.image;
  if (!image) return out;
  out.name = names.name(image);
  out.image_width = image->w;
  out.image_height = image->h;
  const fz_matrix& m = block->u.i.transform;
  if (placement_changes_image(m, image->w, image->h)) out.transform = Placement{m.a, m.b, m.c, m.d, m.e, m.f};

  fz_compressed_buffer* compressed = fz_compressed_image_buffer(ctx, image);
  if (jpeg_stands_for_image(image, compressed) && compressed->buffer) {
    out.image = buffer_bytes(ctx, compressed->buffer);
    out.extension = "jpeg";
    return out;
  }
  // Everything else is decoded and written as PNG. An image MuPDF cannot decode (or that is
  // too large for the memory budget) leaves the block without bytes: the page's text is still
  // read, and readers skip image blocks without bytes.
  MupdfFailure failure;
  if (out.transform) {
    // Its PNG is only decoded again to redraw it: written fast, the same pixels and header.
    if (auto png = decoding_png(ctx, image, failure)) {
      out.image = std::move(*png);
      out.extension = "png";
      return out;
    }
    failure = MupdfFailure{};  // MuPDF's own writer below reports a failure as it always has
  }
  fz_buffer* png = image_as_png(ctx, image, failure);
  if (png) {
    Held<fz_buffer, fz_drop_buffer> held{ctx, png};
    out.image = buffer_bytes(ctx, png);
    out.extension = "png";
  } else {
    out.unreadable = failure_reason(failure);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

// The stand-ins of the images of a document that cannot be loaded, each with the image's name
// and why it cannot be loaded; one reference to each is held, so that it stays in MuPDF's
// store and its address names it.
class ImageStandIns {
 public:
  explicit ImageStandIns(fz_context* ctx) : ctx_(ctx) {}
  ~ImageStandIns() {
    for (auto& [image, left_out] : images_) fz_drop_image(ctx_, image);
  }
  ImageStandIns(const ImageStandIns&) = delete;
  ImageStandIns& operator=(const ImageStandIns&) = delete;

  // Takes over the reference to `image`.
  void add(fz_image* image, UnreadableImage left_out) { images_.emplace(image, std::move(left_out)); }
  const UnreadableImage* find(const fz_image* image) const {
    const auto it = images_.find(const_cast<fz_image*>(image));
    return it == images_.end() ? nullptr : &it->second;
  }

 private:
  fz_context* ctx_;
  std::unordered_map<fz_image*, UnreadableImage> images_;
};

Document::Document(const std::string& path, DocumentLimits limits)
    : session_(path, limits.max_memory), limits_(limits), stand_ins_(std::make_unique<ImageStandIns>(session_.ctx())) {}

Document::~Document() = default;


Page Document::page(int index) {
  base::check_stop();  // a document of many pages
  if (index < 0 || index >= page_count()) throw ValueError("page index out of range: " + std::to_string(index));
  MupdfFailure failure;
  fz_rect bounds{};
  fz_page* page = load_page(session_.ctx(), session_.doc(), index, session_.page_object(index), bounds, failure);
  if (!page) session_.fail("page " + std::to_string(index + 1) + " cannot be read", failure);
  Page out(*this, index, page, to_rect(bounds));
  session_.check_intact();
  return out;
}

Page::~Page() {
  if (page_) fz_drop_page(document_->session_.ctx(), page_);
}

Page::Page(Page&& other) noexcept
    : document_(other.document_), index_(other.index_), page_(std::exchange(other.page_, nullptr)), rect_(other.rect_) {}

namespace {

// Loads every image the page's resources name before the page is drawn: MuPDF keeps what
// loads in its store for the drawing, and an image that does not load (a damaged JPEG 2000
// stream, one beyond the memory budget) is replaced there by an empty stand-in, so that it
// costs only its own block or nothing on a rendering, instead of failing the page. The names
// of the images are kept in `names` when given. A stop request ends the loading (an image
// stopped is no image that cannot load).
void stand_in_unloadable_images(const MupdfSession& session, fz_page* page, ImageStandIns& stand_ins,
                                ImageNames* names) {
  fz_context* ctx = session.ctx();
  std::vector<NamedImage> named;
  if (!page_images(ctx, pdf_page_from_fz_page(ctx, page)->obj, named)) return;
  const StopWatch watch(session.budget());
  for (const NamedImage& entry : named) {
    MupdfFailure failure;
    fz_image* image = load_image(ctx, session.doc(), entry.object, failure);
    watch.raise_stop();
    if (!image) {
      image = store_stand_in(ctx, entry.object);
      if (!image) continue;  // drawing the page will report it
      stand_ins.add(image, {entry.name, failure_reason(failure)});
      image = fz_keep_image(ctx, image);
    }
    if (names) names->add(image, entry.name);
    else fz_drop_image(ctx, image);
  }
}

}  // namespace

bool Page::remove_unholdable_inline_images(const MupdfFailure& failure) {
  if (!is_memory_failure(failure)) return false;
  const MupdfSession& session = document_->session_;
  fz_context* ctx = session.ctx();
  const std::vector<RemovedInlineImage> removed = remove_oversized_inline_images(
      ctx, session.doc(), pdf_page_from_fz_page(ctx, page_)->obj, document_->limits_.max_memory);
  std::vector<UnreadableImage>& listed = document_->removed_inline_images_[index_];
  for (const RemovedInlineImage& image : removed)
    listed.push_back({"", failure_reason(failure), image.number});
  return !removed.empty();
}

TextPage Page::text_page() {
  const MupdfSession& session = document_->session_;
  fz_context* ctx = session.ctx();
  ImageStandIns& stand_ins = *document_->stand_ins_;
  TextPage out;

  ImageNames names(ctx);
  stand_in_unloadable_images(session, page_, stand_ins, &names);

  const fz_rect bounds = fz_make_rect(static_cast<float>(rect_.x0), static_cast<float>(rect_.y0),
                                      static_cast<float>(rect_.x1), static_cast<float>(rect_.y1));
  MupdfFailure failure;
  // A reading stopped on request leaves nothing behind.
  const auto read = [&](int flags) {
    failure = MupdfFailure{};
    StopWatch watch(session.budget());
    fz_stext_page* read_text = extract_text(ctx, page_, bounds, flags, watch.cookie(), failure);
    if (watch.stopped()) {
      fz_drop_stext_page(ctx, read_text);
      watch.raise_stop();
    }
    return read_text;
  };
  fz_stext_page* text = read(TEXT_FLAGS);
  // An inline image is decoded as the content is read, whatever the device keeps, so one
  // beyond the memory budget ends the reading: it is taken out and the page read again.
  if (!text && remove_unholdable_inline_images(failure)) text = read(TEXT_FLAGS);
  if (const auto removed = document_->removed_inline_images_.find(index_);
      removed != document_->removed_inline_images_.end())
    out.left_out.insert(out.left_out.end(), removed->second.begin(), removed->second.end());
  if (!text && failure.code != FZ_ERROR_ABORT) {
    // The reading failed with the images kept, for another reason than an inline image beyond
    // the memory budget: the text is read once more with every image ignored.
    out.left_out.push_back({"", failure_reason(failure) + "; the page's images are all left out"});
    text = read(TEXT_FLAGS & ~FZ_STEXT_PRESERVE_IMAGES);
  }
  if (!text) session.fail("page " + std::to_string(index_ + 1) + " cannot be read", failure);
  Held<fz_stext_page, fz_drop_stext_page> held{ctx, text};
  session.check_intact();

  // Blocks, lines and characters that lie wholly off the page are left out; the page box is
  // the one the text page was made with. Boxes of text blocks are made of what is kept.
  const fz_rect page_box = text->mediabox;
  FontNames fonts(ctx);
  for (const fz_stext_block* block = text->first_block; block; block = block->next) {
    base::poll_stop();  // a page of many blocks; `held` frees the text page on a stop
    if (!overlaps(page_box, block->bbox)) continue;
    if (block->type == FZ_STEXT_BLOCK_IMAGE) {
      if (const UnreadableImage* stand_in = stand_ins.find(block->u.i.image)) {
        out.left_out.push_back(*stand_in);
        continue;
      }
      out.blocks.push_back(read_image_block(ctx, block, names));
      continue;
    }
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    Block text_block;
    fz_rect block_box = fz_empty_rect;
    for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
      base::poll_stop();  // a block of many lines
      if (!overlaps(page_box, line->bbox)) continue;
      Line kept;
      if (!read_line(line, page_box, fonts, kept)) continue;
      block_box = union_box(block_box, fz_make_rect(static_cast<float>(kept.bbox.x0), static_cast<float>(kept.bbox.y0),
                                                        static_cast<float>(kept.bbox.x1), static_cast<float>(kept.bbox.y1)));
      text_block.lines.push_back(std::move(kept));
    }
    if (text_block.lines.empty()) continue;
    text_block.bbox = to_rect(block_box);
    out.blocks.push_back(std::move(text_block));
  }
  session.check_memory();  // the image blocks above were decoded after the last check
  return out;
}

std::vector<Link> Page::links() {
  const MupdfSession& session = document_->session_;
  fz_context* ctx = session.ctx();
  MupdfFailure failure;
  fz_link* links = load_links(ctx, page_, failure);
  if (!links && failure.code) session.fail("the links of page " + std::to_string(index_ + 1) + " cannot be read", failure);
  Held<fz_link, fz_drop_link> held{ctx, links};
  std::vector<Link> out;
  for (const fz_link* link = links; link; link = link->next) {
    Link item;
    item.from = to_rect(link->rect);
    const char* uri = link->uri;
    if (uri && fz_is_external_link(ctx, uri) && std::strncmp(uri, "file:", 5) != 0) item.uri = uri;
    out.push_back(std::move(item));
  }
  return out;
}

namespace {

// The pixels of a rendering of a page with bounds `rect` at `zoom`.
fz_irect render_area(const Rect& rect, double zoom) {
  const auto z = static_cast<float>(zoom);
  const fz_rect bounds = fz_make_rect(static_cast<float>(rect.x0), static_cast<float>(rect.y0),
                                      static_cast<float>(rect.x1), static_cast<float>(rect.y1));
  return fz_round_rect(fz_transform_rect(bounds, fz_scale(z, z)));
}

}  // namespace

std::pair<int64_t, int64_t> Page::render_size(double zoom) const {
  const fz_irect pixels = render_area(rect_, zoom);
  return {static_cast<int64_t>(pixels.x1) - pixels.x0, static_cast<int64_t>(pixels.y1) - pixels.y0};
}

std::string Page::render_png(double zoom) {
  if (!std::isfinite(zoom) || zoom <= 0) throw ValueError("the zoom of a page rendering must be a positive number");
  const auto [width, height] = render_size(zoom);
  const int64_t limit = document_->limits_.max_render_pixels;
  if (width > limit || height > limit || width * height > limit)
    throw ValueError("rendering page " + std::to_string(index_ + 1) + " at this resolution would give " +
                     std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the limit of " +
                     std::to_string(limit));
  const MupdfSession& session = document_->session_;
  stand_in_unloadable_images(session, page_, *document_->stand_ins_, nullptr);
  PngWriter& writer = document_->png_writer_;
  unsigned char* samples = writer.pixels(width, height);
  const int stride = static_cast<int>(PngWriter::row_stride(width));
  MupdfFailure failure;
  const auto draw = [&] {
    StopWatch watch(session.budget());
    const bool done = draw_page(session.ctx(), page_, static_cast<float>(zoom), render_area(rect_, zoom), samples,
                                stride, watch.cookie(), failure);
    watch.raise_stop();
    return done;
  };
  bool drawn = draw();
  if (!drawn && remove_unholdable_inline_images(failure)) {
    failure = MupdfFailure{};
    drawn = draw();
  }
  if (!drawn)
    session.fail("page " + std::to_string(index_ + 1) + " cannot be rendered", failure);
  session.check_intact();
  return writer.encode();
}

}  // namespace sorvane::platform::pdf

namespace sorvane::platform::pdf {

std::string Page::render_clip_png(const Rect& clip) {
  const fz_rect page_box = fz_make_rect(static_cast<float>(rect_.x0), static_cast<float>(rect_.y0),
                                        static_cast<float>(rect_.x1), static_cast<float>(rect_.y1));
  const fz_rect wanted = fz_make_rect(static_cast<float>(clip.x0), static_cast<float>(clip.y0),
                                      static_cast<float>(clip.x1), static_cast<float>(clip.y1));
  const fz_irect area = fz_round_rect(fz_intersect_rect(page_box, wanted));
  const int64_t width = static_cast<int64_t>(area.x1) - area.x0;
  const int64_t height = static_cast<int64_t>(area.y1) - area.y0;
  if (!(std::isfinite(clip.x0) && std::isfinite(clip.y0) && std::isfinite(clip.x1) && std::isfinite(clip.y1)) ||
      width <= 0 || height <= 0)
    throw ValueError("the region to render leaves no pixel on page " + std::to_string(index_ + 1));
  const int64_t limit = document_->limits_.max_render_pixels;
  if (width * height > limit)
    throw ValueError("rendering a region of page " + std::to_string(index_ + 1) + " would give " +
                     std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the limit of " +
                     std::to_string(limit));
  const MupdfSession& session = document_->session_;
  fz_context* ctx = session.ctx();
  stand_in_unloadable_images(session, page_, *document_->stand_ins_, nullptr);
  MupdfFailure failure;
  const auto render = [&] {
    failure = MupdfFailure{};
    StopWatch watch(session.budget());
    fz_buffer* rendered = render_clip(ctx, page_, area, watch.cookie(), failure);
    if (watch.stopped()) {
      fz_drop_buffer(ctx, rendered);
      watch.raise_stop();
    }
    return rendered;
  };
  fz_buffer* png = render();
  if (!png && remove_unholdable_inline_images(failure)) png = render();
  if (!png) session.fail("a region of page " + std::to_string(index_ + 1) + " cannot be rendered", failure);
  Held<fz_buffer, fz_drop_buffer> held{ctx, png};
  session.check_intact();
  return buffer_bytes(ctx, png);
}

}  // namespace sorvane::platform::pdf
