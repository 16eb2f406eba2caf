#pragma once
// PNG files of rendered pages (8-bit RGB, unfiltered rows), compressed with libdeflate: page
// images are large and many, and libdeflate's fast levels write them about three times faster
// than zlib's default level, at about the same size.
//
// A writer keeps its pixel buffer and its compressor from one image to the next. A page is
// drawn straight into the buffer, laid out as the PNG data is (each row after its filter
// byte), so that nothing is copied before compression; and the pages of a document reuse the
// memory of the one before instead of taking (and touching) fresh memory for each, which
// costs more than the drawing itself for a page of a few lines.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct libdeflate_compressor;

namespace sorvane::platform::pdf {

class PngWriter {
 public:
  // `level` runs from 1 (fastest) to 12 (smallest).
  explicit PngWriter(int level = 2);
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // The bytes from one row to the next in the buffer: a filter byte and `width` RGB triples.
  static size_t row_stride(int64_t width);
  // The buffer for an image of `height` rows of `width` pixels: the first pixel of row y is at
  // the result + y * row_stride(width). Its contents are undefined. ValueError for a size that
  // is not positive.
  unsigned char* pixels(int64_t width, int64_t height);
  // The PNG file of the image in the buffer, of the size last given to pixels().
  std::string encode();

 private:
  struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const;
  };

  int level_;
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor_;
  std::unique_ptr<unsigned char[]> buffer_;  // the rows, each after its filter byte
  size_t capacity_ = 0;
  int64_t width_ = 0;
  int64_t height_ = 0;
  std::unique_ptr<unsigned char[]> compressed_;
  size_t compressed_capacity_ = 0;
};

}  // namespace sorvane::platform::pdf
