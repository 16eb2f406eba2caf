// Feeds arbitrary bytes to the MuPDF page readers. Input that starts like a PDF is written to a
// file and read through the page layer under lowered limits (text blocks, image blocks,
// links, a small rendering), then loaded by the block, span and page loaders; any other input
// is taken as an image and redrawn under a turned placement.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/pdf/document.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/pdf/pdf_page_loader.hpp"
#include "sorvane/loader/pdf/pymupdf_loader.hpp"
#include "sorvane/loader/pdf/pymupdf_span_loader.hpp"
#include "sorvane/loader/pdf/pymupdf_utils.hpp"

namespace {

// The scratch file of this process, removed when the fuzzer exits.
struct ScratchFile {
  std::string path = "/tmp/sorvane_pymupdf_fuzz_" + std::to_string(::getpid()) + ".pdf";
  ~ScratchFile() { std::remove(path.c_str()); }
};

void read_pages(const std::string& path) {
  sorvane::platform::pdf::DocumentLimits limits;
  limits.max_memory = size_t{256} << 20;
  limits.max_render_pixels = 200'000;
  sorvane::platform::pdf::Document document(path, limits);
  for (int i = 0; i < document.page_count() && i < 16; ++i) {
    auto page = document.page(i);
    page.text_page();
    page.links();
    page.render_png(0.1);
  }
}

void load(const std::string& path) {
  using namespace sorvane;
  const Json options = Json::object();
  loader::pdf::PyMuPDFLoader(true, 9).load(path, nullptr, options);
  const Json spans = loader::pdf::PyMuPDFSpanLoader(true, 9).load(path, nullptr, options);
  loader::pdf::PDFPageLoader(9).load(path, spans, options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.substr(0, 5) != "%PDF-") {
    try {
      sorvane::loader::pdf::fix_image_with_transform(bytes, {0.866, 0.5, -0.5, 0.866, 0, 0});
    } catch (const sorvane::Error&) {
    }
    return 0;
  }
  static const ScratchFile scratch;
  if (std::FILE* file = std::fopen(scratch.path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  } else {
    return 0;
  }
  try {
    read_pages(scratch.path);
    load(scratch.path);
  } catch (const sorvane::Error&) {
  }
  return 0;
}
