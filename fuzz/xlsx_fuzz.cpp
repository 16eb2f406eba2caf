// Feeds arbitrary bytes to the XLSX workbook reader as a file and reads every sheet. The
// limits are lowered so that inputs which merely ask for a large (allowed) grid do not run
// the fuzzer out of memory; the size checks themselves stay on the path.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dataframe/pipe_table.hpp"
#include "platform/ooxml/xlsx_workbook.hpp"
#include "base/errors.hpp"

namespace {

// The scratch file of this process, removed when the fuzzer exits.
struct ScratchFile {
  std::string path = "/tmp/sorvane_xlsx_fuzz_" + std::to_string(::getpid()) + ".xlsx";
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
  sorvane::platform::ooxml::WorkbookLimits limits;
  limits.max_cells = 1'000'000;
  limits.sparse_span_floor = 10'000;
  limits.max_text_bytes = std::uint64_t{16} << 20;
  limits.package.max_part_size = std::uint64_t{64} << 20;
  limits.package.ratio_threshold = std::uint64_t{1} << 20;
  try {
    sorvane::platform::ooxml::XlsxWorkbook workbook(path, limits);
    for (size_t i = 0; i < workbook.sheets().size(); ++i) {
      sorvane::platform::dataframe::to_markdown(workbook.read_sheet(i), std::uint64_t{64} << 20);
      // The form the loader's step-by-step path reads: stored texts beside the merged areas.
      std::vector<sorvane::platform::ooxml::MergedArea> areas;
      workbook.read_sheet(i, &areas);
    }
  } catch (const sorvane::Error&) {
  }
  return 0;
}
