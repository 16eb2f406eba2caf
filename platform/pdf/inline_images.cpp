#include "platform/pdf/inline_images.hpp"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace sorvane::platform::pdf {

namespace {

bool is_space(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_delimiter(unsigned char c) { return c != 0 && std::strchr("()<>[]{}/%", c) != nullptr; }

pdf_obj* entry(fz_context* ctx, pdf_obj* dict, const char* abbreviated, const char* full) {
  pdf_obj* value = pdf_dict_gets(ctx, dict, abbreviated);
  return value ? value : pdf_dict_gets(ctx, dict, full);
}

// Components of a colour space as an inline image names it; 0 when it is none of the device
// spaces (a named resource, an indexed or ICC space).
int components(fz_context* ctx, pdf_obj* space) {
  if (pdf_is_array(ctx, space)) space = pdf_array_get(ctx, space, 0);
  const std::string_view name = pdf_to_name(ctx, space);
  if (name == "G" || name == "DeviceGray" || name == "CalGray") return 1;
  if (name == "RGB" || name == "DeviceRGB" || name == "CalRGB") return 3;
  if (name == "CMYK" || name == "DeviceCMYK") return 4;
  return 0;
}

struct InlineImage {
  int64_t width = 0;
  int64_t height = 0;
  bool mask = false;
  int components = 0;  // 0 when unknown
  int64_t bits = 8;
  bool filtered = false;

  explicit InlineImage(fz_context* ctx, pdf_obj* dict) {
    width = pdf_to_int64(ctx, entry(ctx, dict, "W", "Width"));
    height = pdf_to_int64(ctx, entry(ctx, dict, "H", "Height"));
    mask = pdf_to_bool(ctx, entry(ctx, dict, "IM", "ImageMask"));
    components = mask ? 1 : ::sorvane::platform::pdf::components(ctx, entry(ctx, dict, "CS", "ColorSpace"));
    pdf_obj* bpc = entry(ctx, dict, "BPC", "BitsPerComponent");
    bits = mask ? 1 : (bpc ? pdf_to_int64(ctx, bpc) : 8);
    pdf_obj* filter = entry(ctx, dict, "F", "Filter");
    filtered = filter && !pdf_is_null(ctx, filter) && !(pdf_is_array(ctx, filter) && pdf_array_len(ctx, filter) == 0);
  }

  // Bytes of the pixels MuPDF decodes it to: one byte per component and pixel, an unknown
  // colour space counted as four components.
  double pixel_bytes() const {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<double>(width) * static_cast<double>(height) * (components ? components : 4);
  }

  // Bytes of its data as written when no filter packs it; -1 when that cannot be known.
  double raw_length() const {
    if (filtered || components == 0 || width <= 0 || height <= 0 || bits <= 0 || bits > 16) return -1;
    const double row = (static_cast<double>(width) * components * bits + 7) / 8;
    return static_cast<double>(static_cast<int64_t>(row)) * static_cast<double>(height);
  }
};

// The end of the "EI" that closes an inline image's data, searched from `from`: an E I pair
// after white space (or at `from`) and before white space, a delimiter or the end. The end of
// the content when there is none.
size_t data_end(std::string_view content, size_t from) {
  for (size_t i = from; i + 1 < content.size(); ++i) {
    if (content[i] != 'E' || content[i + 1] != 'I') continue;
    if (i != from && !is_space(static_cast<unsigned char>(content[i - 1]))) continue;
    if (i + 2 < content.size() && !is_space(static_cast<unsigned char>(content[i + 2])) &&
        !is_delimiter(static_cast<unsigned char>(content[i + 2])))
      continue;
    return i + 2;
  }
  return content.size();
}

// The dictionary between BI and ID, read from `stream`; the stream is left after ID.
pdf_obj* read_image_dictionary(fz_context* ctx, pdf_document* doc, fz_stream* stream, pdf_lexbuf* lex) {
  pdf_obj* dict = pdf_new_dict(ctx, doc, 8);
  fz_try(ctx) {
    for (;;) {
      pdf_token token = pdf_lex(ctx, stream, lex);
      if (token == PDF_TOK_EOF || (token == PDF_TOK_KEYWORD && std::strcmp(lex->scratch, "ID") == 0)) break;
      if (token != PDF_TOK_NAME) continue;
      pdf_obj* key = pdf_new_name(ctx, lex->scratch);
      pdf_obj* value = nullptr;
      fz_var(key);
      fz_var(value);
      fz_try(ctx) {
        token = pdf_lex(ctx, stream, lex);
        switch (token) {
          case PDF_TOK_OPEN_ARRAY: value = pdf_parse_array(ctx, doc, stream, lex); break;
          case PDF_TOK_OPEN_DICT: value = pdf_parse_dict(ctx, doc, stream, lex); break;
          case PDF_TOK_NAME: value = pdf_new_name(ctx, lex->scratch); break;
          case PDF_TOK_INT: value = pdf_new_int(ctx, lex->i); break;
          case PDF_TOK_REAL: value = pdf_new_real(ctx, lex->f); break;
          case PDF_TOK_TRUE: value = PDF_TRUE; break;
          case PDF_TOK_FALSE: value = PDF_FALSE; break;
          case PDF_TOK_KEYWORD:
            // A key without a value just before ID: the dictionary ends here.
            if (std::strcmp(lex->scratch, "ID") == 0) {
              pdf_drop_obj(ctx, key);
              key = nullptr;
            }
            break;
          default: break;
        }
        if (key && value) pdf_dict_put(ctx, dict, key, value);
      }
      fz_always(ctx) {
        pdf_drop_obj(ctx, value);
        pdf_drop_obj(ctx, key);
      }
      fz_catch(ctx) fz_rethrow(ctx);
      if (!key) break;
    }
  }
  fz_catch(ctx) {
    pdf_drop_obj(ctx, dict);
    fz_rethrow(ctx);
  }
  return dict;
}

// Records an image to remove; false when memory ran out. Called inside a MuPDF try, which a C++
// exception must not cross.
bool note_removal(std::vector<std::pair<size_t, size_t>>& ranges, std::vector<RemovedInlineImage>& removed,
                  std::pair<size_t, size_t> range, RemovedInlineImage image) noexcept {
  try {
    ranges.push_back(range);
    removed.push_back(image);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Adds the ranges of `content` that hold an inline image beyond `max_bytes`, in order, and the
// images; `number` counts the inline images met. False when MuPDF cannot scan the content. A
// MuPDF error jumps over C++ destructors, so every C++ object here lives outside the try.
bool find_oversized(fz_context* ctx, pdf_document* doc, std::string_view content, size_t max_bytes, int& number,
                    std::vector<std::pair<size_t, size_t>>& ranges, std::vector<RemovedInlineImage>& removed) {
  fz_stream* stream = nullptr;
  pdf_obj* dict = nullptr;
  pdf_lexbuf lex;
  pdf_lexbuf_init(ctx, &lex, PDF_LEXBUF_SMALL);
  int scanned = 0;
  int out_of_memory = 0;
  fz_var(stream);
  fz_var(dict);
  fz_var(scanned);
  fz_var(out_of_memory);
  fz_try(ctx) {
    stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    for (pdf_token token = pdf_lex(ctx, stream, &lex); token != PDF_TOK_EOF; token = pdf_lex(ctx, stream, &lex)) {
      if (token != PDF_TOK_KEYWORD || std::strcmp(lex.scratch, "BI") != 0) continue;
      const auto after = static_cast<size_t>(fz_tell(ctx, stream));
      size_t start = after >= 2 ? after - 2 : 0;
      while (start > 0 && content.compare(start, 2, "BI") != 0) --start;
      dict = read_image_dictionary(ctx, doc, stream, &lex);
      const InlineImage image(ctx, dict);
      pdf_drop_obj(ctx, dict);
      dict = nullptr;
      ++number;
      // The data begins after the one white-space byte that follows ID.
      size_t data = static_cast<size_t>(fz_tell(ctx, stream));
      if (data < content.size() && is_space(static_cast<unsigned char>(content[data]))) ++data;
      const double length = image.raw_length();
      const size_t search_from =
          length >= 0 && length <= static_cast<double>(content.size() - data) ? data + static_cast<size_t>(length) : data;
      const size_t end = data_end(content, search_from);
      if (image.pixel_bytes() > static_cast<double>(max_bytes) &&
          !note_removal(ranges, removed, {start, end}, {number, image.width, image.height})) {
        out_of_memory = 1;
        break;
      }
      fz_seek(ctx, stream, static_cast<int64_t>(end), SEEK_SET);
    }
    scanned = 1;
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, dict);
    pdf_lexbuf_fin(ctx, &lex);
    fz_drop_stream(ctx, stream);
  }
  fz_catch(ctx) scanned = 0;
  if (out_of_memory) throw std::bad_alloc();
  return scanned != 0;
}

// The content stream's data, held until the holder goes.
struct BufferDrop {
  fz_context* ctx;
  void operator()(fz_buffer* buffer) const { fz_drop_buffer(ctx, buffer); }
};
using HeldBuffer = std::unique_ptr<fz_buffer, BufferDrop>;

// Scans one content stream; when it holds oversized inline images, its data in the document
// (in memory) becomes the content without them. False when it cannot be read or scanned.
bool clean_content_stream(fz_context* ctx, pdf_document* doc, pdf_obj* content_stream, size_t max_bytes, int& number,
                          std::vector<RemovedInlineImage>& removed) {
  fz_buffer* loaded = nullptr;
  fz_var(loaded);
  fz_try(ctx) loaded = pdf_load_stream(ctx, content_stream);
  fz_catch(ctx) return false;
  const HeldBuffer original(loaded, BufferDrop{ctx});
  unsigned char* data = nullptr;
  const size_t size = fz_buffer_storage(ctx, original.get(), &data);
  std::vector<std::pair<size_t, size_t>> ranges;
  std::vector<RemovedInlineImage> found;
  if (!find_oversized(ctx, doc, std::string_view(reinterpret_cast<const char*>(data), size), max_bytes, number, ranges,
                      found))
    return false;
  if (ranges.empty()) return true;

  fz_buffer* cleaned = nullptr;
  int done = 0;
  fz_var(cleaned);
  fz_var(done);
  fz_try(ctx) {
    cleaned = fz_new_buffer(ctx, size);
    size_t kept_from = 0;
    for (const auto& [start, end] : ranges) {
      fz_append_data(ctx, cleaned, data + kept_from, start - kept_from);
      fz_append_byte(ctx, cleaned, '\n');
      kept_from = end;
    }
    fz_append_data(ctx, cleaned, data + kept_from, size - kept_from);
    pdf_update_stream(ctx, doc, content_stream, cleaned, 0);
    done = 1;
  }
  fz_always(ctx) fz_drop_buffer(ctx, cleaned);
  fz_catch(ctx) done = 0;
  if (done) removed.insert(removed.end(), found.begin(), found.end());
  return done != 0;
}

}  // namespace

std::vector<RemovedInlineImage> remove_oversized_inline_images(fz_context* ctx, pdf_document* doc, pdf_obj* page,
                                                               size_t max_bytes) {
  std::vector<RemovedInlineImage> removed;
  pdf_obj* contents = nullptr;
  fz_var(contents);
  fz_try(ctx) contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
  fz_catch(ctx) return removed;
  int number = 0;
  if (pdf_is_array(ctx, contents)) {
    const int count = pdf_array_len(ctx, contents);
    for (int i = 0; i < count; ++i)
      if (!clean_content_stream(ctx, doc, pdf_array_get(ctx, contents, i), max_bytes, number, removed)) break;
  } else if (pdf_is_stream(ctx, contents)) {
    clean_content_stream(ctx, doc, contents, max_bytes, number, removed);
  }
  return removed;
}

}  // namespace sorvane::platform::pdf
