// Feeds arbitrary bytes to the PDF layer as a file: every page is read and analysed under
// lowered limits, and inputs that pass are loaded by both PDF loaders (which read them again
// under their own limits and cut them into containers and words).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/pdf_layout/pdf_document.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/pdf/pdf_miner_loader.hpp"
#include "sorvane/loader/pdf/pdf_miner_word_loader.hpp"

namespace {

// The scratch file of this process, removed when the fuzzer exits.
struct ScratchFile {
  std::string path = "/tmp/sorvane_pdf_fuzz_" + std::to_string(::getpid()) + ".pdf";
  ~ScratchFile() { std::remove(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile scratch;
  const std::string& path = scratch.path;
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
  } else {
    return 0;
  }
  sorvane::platform::pdf_layout::DocumentLimits limits;
  limits.max_memory = size_t{256} << 20;
  limits.max_page_chars = 200'000;
  try {
    sorvane::platform::pdf_layout::PdfDocument document(path, limits);
    for (int i = 0; i < document.page_count(); ++i) document.analyze_page(i);
  } catch (const sorvane::Error&) {
    return 0;
  }
  const sorvane::Json options = sorvane::Json::object();
  try {
    sorvane::loader::pdf::PDFMinerLoader().load(path, nullptr, options);
    sorvane::loader::pdf::PDFMinerWordLoader().load(path, nullptr, options);
  } catch (const sorvane::Error&) {
  }
  return 0;
}
