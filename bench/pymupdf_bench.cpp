// Native timings of the MuPDF page readers: MuPDF's text extraction with the blocks read from
// it, the block and span loaders, and page rendering to PNG.
//
//   build-x/pymupdf_bench [benchmark flags]
//
// The document is /tmp/sorvane_bench.pdf from bench/generate_pdf.py, or the file named by
// SORVANE_PDF_BENCH.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/pdf/document.hpp"
#include "sorvane/loader/pdf/pymupdf_loader.hpp"
#include "sorvane/loader/pdf/pymupdf_span_loader.hpp"

namespace {

using sorvane::platform::pdf::Document;

std::string document_path() {
  const char* path = std::getenv("SORVANE_PDF_BENCH");
  return path ? path : "/tmp/sorvane_bench.pdf";
}

void TextBlocks(benchmark::State& state) {
  for (auto _ : state) {
    Document document(document_path());
    size_t blocks = 0;
    for (int i = 0; i < document.page_count(); ++i) blocks += document.page(i).text_page().blocks.size();
    benchmark::DoNotOptimize(blocks);
  }
}
BENCHMARK(TextBlocks)->Unit(benchmark::kMillisecond);

void BlockLoader(benchmark::State& state) {
  const sorvane::Json options = sorvane::Json::object();
  for (auto _ : state) benchmark::DoNotOptimize(sorvane::loader::pdf::PyMuPDFLoader().load(document_path(), nullptr, options));
}
BENCHMARK(BlockLoader)->Unit(benchmark::kMillisecond);

void SpanLoader(benchmark::State& state) {
  const sorvane::Json options = sorvane::Json::object();
  for (auto _ : state)
    benchmark::DoNotOptimize(sorvane::loader::pdf::PyMuPDFSpanLoader().load(document_path(), nullptr, options));
}
BENCHMARK(SpanLoader)->Unit(benchmark::kMillisecond);

void RenderPage(benchmark::State& state) {
  Document document(document_path());
  auto page = document.page(0);
  for (auto _ : state) benchmark::DoNotOptimize(page.render_png(150.0 / 72));
}
BENCHMARK(RenderPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
