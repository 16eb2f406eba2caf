// Feeds arbitrary bytes to the PDF table layers as a file: every page is read with its painted
// paths under lowered limits and given to the line-based table finder and the text-aligned
// reader; inputs that pass are loaded by the three table loaders, merged into the text
// loader's elements (which read the file again under their own limits).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/pdf_layout/pdf_document.hpp"
#include "platform/pdf_tables/page_objects.hpp"
#include "platform/pdf_tables/table_finder.hpp"
#include "platform/pdf_tables/tabula_extractor.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/pdf/pdf_miner_loader.hpp"
#include "sorvane/loader/pdf/pdf_plumber_loader.hpp"
#include "sorvane/loader/pdf/tabula_loader.hpp"
#include "sorvane/loader/pdf/text_inject_pdf_plumber_loader.hpp"

namespace {

struct ScratchFile {
  std::string path = "/tmp/sorvane_pdf_tables_fuzz_" + std::to_string(::getpid()) + ".pdf";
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
  namespace tables = sorvane::platform::pdf_tables;
  sorvane::platform::pdf_layout::DocumentLimits limits;
  limits.max_memory = size_t{256} << 20;
  limits.max_page_chars = 200'000;
  limits.max_page_path_points = 200'000;
  try {
    sorvane::platform::pdf_layout::PdfDocument document(path, limits);
    document.set_read_paths(true);
    for (int i = 0; i < document.page_count(); ++i) {
      const tables::Page page = tables::page_from_layout(document.read_page(i));
      for (const tables::Table& table : tables::find_tables(page)) tables::extract_table(page, table);
      tables::read_tabula_tables(page);
    }
  } catch (const sorvane::Error&) {
    return 0;
  } catch (const tables::TablesTooComplexError&) {
    return 0;
  }
  const sorvane::Json options = sorvane::Json::object();
  try {
    const sorvane::Json text = sorvane::loader::pdf::PDFMinerLoader().load(path, nullptr, options);
    sorvane::loader::pdf::PDFPlumberLoader().load(path, text, options);
    sorvane::loader::pdf::TabulaLoader().load(path, text, options);
    sorvane::loader::pdf::TextInjectPDFPlumberLoader().load(path, text, options);
  } catch (const sorvane::Error&) {
  }
  return 0;
}
