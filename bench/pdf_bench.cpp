// Native PDF timings: reading the characters, the layout analysis, and the two loaders.
//
//   build-x/pdf_bench [benchmark flags]
//
// The document is /tmp/sorvane_bench.pdf from bench/generate_pdf.py, or the file named by
// SORVANE_PDF_BENCH.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/pdf_layout/pdf_document.hpp"
#include "sorvane/loader/pdf/pdf_miner_loader.hpp"
#include "sorvane/loader/pdf/pdf_miner_word_loader.hpp"

namespace {

using sorvane::platform::pdf_layout::PdfDocument;

std::string document_path() {
  const char* path = std::getenv("SORVANE_PDF_BENCH");
  return path ? path : "/tmp/sorvane_bench.pdf";
}

// Pages are read into one layout, as the loaders read them.
void ReadCharacters(benchmark::State& state) {
  for (auto _ : state) {
    PdfDocument document(document_path());
    sorvane::platform::pdf_layout::PageLayout page;
    size_t chars = 0;
    for (int i = 0; i < document.page_count(); ++i) {
      document.read_page(i, page);
      chars += page.chars.size();
    }
    benchmark::DoNotOptimize(chars);
  }
}
BENCHMARK(ReadCharacters)->Unit(benchmark::kMillisecond);

void AnalyzeLayout(benchmark::State& state) {
  for (auto _ : state) {
    PdfDocument document(document_path());
    sorvane::platform::pdf_layout::PageLayout page;
    size_t boxes = 0;
    for (int i = 0; i < document.page_count(); ++i) {
      document.analyze_page(i, page);
      boxes += page.boxes.size();
    }
    benchmark::DoNotOptimize(boxes);
  }
}
BENCHMARK(AnalyzeLayout)->Unit(benchmark::kMillisecond);

void MinerLoader(benchmark::State& state) {
  sorvane::loader::pdf::PDFMinerLoader loader;
  for (auto _ : state) benchmark::DoNotOptimize(loader.load(document_path(), nullptr, sorvane::Json::object()));
}
BENCHMARK(MinerLoader)->Unit(benchmark::kMillisecond);

void MinerWordLoader(benchmark::State& state) {
  sorvane::loader::pdf::PDFMinerWordLoader loader;
  for (auto _ : state) benchmark::DoNotOptimize(loader.load(document_path(), nullptr, sorvane::Json::object()));
}
BENCHMARK(MinerWordLoader)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
