#include "platform/pdf/decoding_png.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/pdf/png_chunks.hpp"

namespace sorvane::platform::pdf {

namespace {

// The rows are compressed as they stand in the pixmap, without a copy of the image beside it.
class RowCompressor {
 public:
  RowCompressor() {
    // zlib's fastest level: the flat areas of most pictures still shrink tenfold.
    if (deflateInit(&stream_, Z_BEST_SPEED) != Z_OK) throw std::bad_alloc();
  }
  ~RowCompressor() { deflateEnd(&stream_); }
  RowCompressor(const RowCompressor&) = delete;
  RowCompressor& operator=(const RowCompressor&) = delete;

  void add(const unsigned char* data, size_t size) { run(data, size, Z_NO_FLUSH); }
  // The zlib stream of all that was added.
  std::string finish() {
    run(nullptr, 0, Z_FINISH);
    return std::move(out_);
  }

 private:
  void run(const unsigned char* data, size_t size, int flush) {
    stream_.next_in = const_cast<unsigned char*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    for (;;) {
      if (out_.size() - used_ < 16384) out_.resize(out_.size() + std::max<size_t>(65536, out_.size() / 2));
      stream_.next_out = reinterpret_cast<unsigned char*>(out_.data() + used_);
      stream_.avail_out = static_cast<uInt>(out_.size() - used_);
      const int result = deflate(&stream_, flush);
      used_ = out_.size() - stream_.avail_out;
      if (result == Z_STREAM_END) {
        out_.resize(used_);
        return;
      }
      if (result != Z_OK && result != Z_BUF_ERROR) throw std::bad_alloc();
      if (flush == Z_NO_FLUSH && stream_.avail_in == 0) return;
    }
  }

  z_stream stream_{};
  std::string out_;
  size_t used_ = 0;
};

uint32_t get_u32(std::string_view bytes, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Whether `header` is the PNG signature followed by whole chunks, the first of them IHDR and
// none of them pixel data: all that MuPDF writes before the first band.
bool is_png_header(std::string_view header) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (header.substr(0, kSignature.size()) != kSignature) return false;
  size_t at = kSignature.size();
  bool first = true;
  while (at < header.size()) {
    if (header.size() - at < 12) return false;
    const uint32_t length = get_u32(header, at);
    const std::string_view type = header.substr(at + 4, 4);
    if ((first && type != "IHDR") || type == "IDAT" || type == "IEND") return false;
    if (length > header.size() - at - 12) return false;
    at += 12 + length;
    first = false;
  }
  return !first;
}

// MuPDF's PNG header for `pixmap` (signature, IHDR and what follows it before the pixel data),
// as its PNG writer makes it; empty when MuPDF fails, `failure` telling why.
std::string mupdf_png_header(fz_context* ctx, fz_pixmap* pixmap, MupdfFailure& failure) {
  fz_buffer* buffer = nullptr;
  fz_output* output = nullptr;
  fz_band_writer* writer = nullptr;
  fz_var(buffer);
  fz_var(output);
  fz_var(writer);
  std::string header;
  fz_try(ctx) {
    buffer = fz_new_buffer(ctx, 256);
    output = fz_new_output_with_buffer(ctx, buffer);
    writer = fz_new_png_band_writer(ctx, output);
    fz_write_header(ctx, writer, pixmap->w, pixmap->h, pixmap->n, pixmap->alpha, pixmap->xres, pixmap->yres, 0,
                    pixmap->colorspace, pixmap->seps);
    fz_close_output(ctx, output);
  }
  fz_always(ctx) {
    fz_drop_band_writer(ctx, writer);
    fz_drop_output(ctx, output);
  }
  fz_catch(ctx) {
    fz_drop_buffer(ctx, buffer);
    buffer = nullptr;
    record_failure(ctx, failure);
  }
  if (!buffer) return header;
  unsigned char* data = nullptr;
  const size_t size = fz_buffer_storage(ctx, buffer, &data);
  header.assign(reinterpret_cast<const char*>(data), size);
  fz_drop_buffer(ctx, buffer);
  return header;
}

fz_pixmap* decoded_pixels(fz_context* ctx, fz_image* image, MupdfFailure& failure) {
  fz_pixmap* pixmap = nullptr;
  fz_var(pixmap);
  fz_try(ctx) pixmap = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
  fz_catch(ctx) {
    pixmap = nullptr;
    record_failure(ctx, failure);
  }
  return pixmap;
}

struct PixmapDrop {
  fz_context* ctx;
  void operator()(fz_pixmap* pixmap) const { fz_drop_pixmap(ctx, pixmap); }
};

}  // namespace

std::optional<std::string> decoding_png(fz_context* ctx, fz_image* image, MupdfFailure& failure) {
  // Images MuPDF would convert (other colorspaces), unpremultiply (alpha) or write from a mask
  // are left to its own writer.
  if (image->imagemask || (image->n != 1 && image->n != 3) || image->bpc == 0) return std::nullopt;
  const std::unique_ptr<fz_pixmap, PixmapDrop> pixmap(decoded_pixels(ctx, image, failure), PixmapDrop{ctx});
  if (!pixmap) return std::nullopt;
  fz_pixmap* pix = pixmap.get();
  const bool own_colorspace = (pix->n == 1 && pix->colorspace == fz_device_gray(ctx)) ||
                              (pix->n == 3 && pix->colorspace == fz_device_rgb(ctx));
  if (!own_colorspace || pix->alpha || pix->s || pix->seps || pix->w <= 0 || pix->h <= 0) return std::nullopt;

  std::string header = mupdf_png_header(ctx, pix, failure);
  if (!is_png_header(header)) return std::nullopt;

  // Each row after its filter type, 0 (none).
  const auto row = static_cast<size_t>(pix->w) * static_cast<size_t>(pix->n);
  static constexpr unsigned char kNoFilter = 0;
  RowCompressor compressor;
  for (int y = 0; y < pix->h; ++y) {
    compressor.add(&kNoFilter, 1);
    compressor.add(pix->samples + static_cast<size_t>(y) * static_cast<size_t>(pix->stride), row);
  }
  const std::string compressed = compressor.finish();

  std::string out = std::move(header);
  out.reserve(out.size() + compressed.size() + 24);
  put_png_chunk(out, "IDAT", compressed);
  put_png_chunk(out, "IEND", {});
  return out;
}

}  // namespace sorvane::platform::pdf
