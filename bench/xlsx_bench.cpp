// Native XLSX timings and peak memory.
//
//   build-x/xlsx_bench [benchmark flags]   times reading the sheets and the whole load
//   build-x/xlsx_bench --memory            peak memory of each, against the unpacked sheet XML
//
// The workbook is /tmp/sorvane_bench.xlsx from bench/generate_xlsx.py, or the file named by
// SORVANE_XLSX_BENCH.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/ooxml/xlsx_workbook.hpp"
#include "platform/ooxml/zip_package.hpp"
#include "sorvane/loader/xlsx/openpyxl_loader.hpp"

namespace {

using sorvane::platform::ooxml::XlsxWorkbook;

// A variable that is set but empty still counts as set, so the default applies only when it is
// absent.
std::string workbook_path() {
  const char* path = std::getenv("SORVANE_XLSX_BENCH");
  return path ? path : "/tmp/sorvane_bench.xlsx";
}

// Opens the workbook afresh on each call, so package opening is part of what the callers measure,
// and adds up row lengths so that the rows read have a visible result.
size_t read_all_sheets(const std::string& path) {
  XlsxWorkbook workbook(path);
  size_t cells = 0;
  for (size_t i = 0; i < workbook.sheets().size(); ++i)
    for (const auto& row : workbook.read_sheet(i)) cells += row.size();
  return cells;
}

void BM_ReadSheets(benchmark::State& state) {
  const std::string path = workbook_path();
  size_t cells = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cells = read_all_sheets(path));
  state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_ReadSheets)->Unit(benchmark::kMillisecond);

// The loader is built once outside the loop, so only the load calls are timed.
void BM_LoaderLoad(benchmark::State& state) {
  const std::string path = workbook_path();
  sorvane::loader::xlsx::OpenpyxlLoader loader;
  for (auto _ : state) benchmark::DoNotOptimize(loader.load(path, nullptr, sorvane::Json::object()));
}
BENCHMARK(BM_LoaderLoad)->Unit(benchmark::kMillisecond);

// The value is a high-water mark that does not fall when memory is freed, in KiB on Linux.
long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs `work` in a child process and reports how far it raised the child's peak RSS.
long peak_increase_kib(const std::function<void()>& work) {
  // The pipe carries one long back from the child; -1 stands for any failure to get it.
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const long before = max_rss_kib();
    work();
    const long increase = max_rss_kib() - before;
    if (write(channel[1], &increase, sizeof increase) != sizeof increase) _exit(1);
    // Leaves without running exit handlers or flushing stdio buffers copied from the parent.
    _exit(0);
  }
  // The parent drops its write end first; otherwise the read below would block forever if the
  // child died without writing. With it closed, that read sees end of file and the result stays
  // -1.
  close(channel[1]);
  long increase = -1;
  if (read(channel[0], &increase, sizeof increase) != sizeof increase) increase = -1;
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return increase;
}

int measure_memory() {
  const std::string path = workbook_path();
  std::uint64_t sheet_xml = 0;
  {
    // The inner scope frees the workbook and package before the forks, so the children do not
    // start with them in memory.
    XlsxWorkbook workbook(path);
    sorvane::platform::ooxml::ZipPackage package(path);
    char buffer[65536];
    for (const auto& sheet : workbook.sheets()) {
      if (sheet.kind != sorvane::platform::ooxml::SheetKind::Worksheet) continue;
      auto stream = package.open_part(sheet.part);
      while (const size_t count = stream.read(buffer, sizeof buffer)) sheet_xml += count;
    }
  }
  const double xml_mib = static_cast<double>(sheet_xml) / (1 << 20);
  // Each workload gets its own child, so the peak of the first cannot hide the growth of the
  // second.
  const long reader = peak_increase_kib([&] { benchmark::DoNotOptimize(read_all_sheets(path)); });
  const long loader = peak_increase_kib([&] {
    sorvane::loader::xlsx::OpenpyxlLoader instance;
    benchmark::DoNotOptimize(instance.load(path, nullptr, sorvane::Json::object()));
  });
  std::printf("unpacked sheet XML: %.1f MiB\n", xml_mib);
  // KiB become MiB here: 51200 over 20 MiB of XML prints +50.0 MiB, x2.50.
  std::printf("MEMORY xlsx read_sheet: peak +%.1f MiB, x%.2f of the sheet XML\n", reader / 1024.0,
              reader / 1024.0 / xml_mib);
  std::printf("MEMORY xlsx loader load: peak +%.1f MiB, x%.2f of the sheet XML\n", loader / 1024.0,
              loader / 1024.0 / xml_mib);
  return reader < 0 || loader < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before the library parses the flags, and only as the first argument; elsewhere it is
  // reported as unrecognized and the run ends with 1.
  if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) return measure_memory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
