// Native timings of the PDF table loaders and of the merge by coordinates.
//
//   build-x/pdf_tables_bench [benchmark flags]
//
// The documents are /tmp/sorvane_tables_100.pdf and /tmp/sorvane_tables_200.pdf from
// bench/generate_table_pdf.py (a ruled table on every page). The loaders should take at most
// 2.2 times as long for 200 pages as for 100; the merge of 20,000 text elements and 1,000
// tables should take less than 0.2 s.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/loader/pdf/pdf_miner_word_loader.hpp"
#include "sorvane/loader/pdf/pdf_plumber_loader.hpp"
#include "sorvane/loader/pdf/tabula_loader.hpp"
#include "sorvane/loader/pdf/text_inject_pdf_plumber_loader.hpp"

namespace {

namespace pdf = sorvane::loader::pdf;
using sorvane::Json;

std::string document(int pages) { return "/tmp/sorvane_tables_" + std::to_string(pages) + ".pdf"; }

template <class Loader>
void TableLoader(benchmark::State& state) {
  Loader loader;
  const std::string path = document(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(loader.load(path, nullptr, Json::object()));
}
BENCHMARK_TEMPLATE(TableLoader, pdf::PDFPlumberLoader)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(TableLoader, pdf::TextInjectPDFPlumberLoader)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(TableLoader, pdf::TabulaLoader)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(TableLoader, pdf::PDFMinerWordLoader)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

pdf::ElementHandle make(const char* text, const char* structure, int64_t page, Json coordinates, int64_t size) {
  sorvane::model::ElementMetadata metadata("doc.pdf", "pdf", "2024-01-01 00:00:00");
  metadata.set("font_size", size);
  metadata.set("font_family", "Helvetica");
  metadata.set("coordinates", std::move(coordinates));
  metadata.set("page_number", page);
  return std::make_shared<sorvane::model::Element>(text, structure, std::move(metadata));
}

// 20,000 text lines and 1,000 tables over `pages` pages: each table covers 5 of its page's lines.
void Merge(benchmark::State& state) {
  const int64_t pages = state.range(0);
  const int64_t texts_per_page = 20000 / pages, tables_per_page = 1000 / pages;
  for (auto _ : state) {
    state.PauseTiming();
    pdf::ElementHandles texts, tables;
    for (int64_t p = 1; p <= pages; ++p) {
      for (int64_t i = 0; i < texts_per_page; ++i)
        texts.push_back(make("a line of text", "uncategorized", p, Json::array({50, 500, i * 10 + 8, i * 10}), 10 + i % 3));
      for (int64_t t = 0; t < tables_per_page; ++t) {
        const int64_t top = t * (texts_per_page * 10 / tables_per_page);
        tables.push_back(make("| table |", "table", p, Json::array({40, 510, top + 49, top - 1}), 0));
      }
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(pdf::merge_loaded_elements_by_coordinates(tables, texts));
  }
}
BENCHMARK(Merge)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
