// Native timings of the Google Docs JSON loader on the input of bench/generate_gdocs.py
// (/tmp/sorvane_bench_gdocs_20mb.json, or the path in SORVANE_BENCH_GDOCS): the trimmed
// reading against the full JSON reading, the walk alone, and the whole load.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "sorvane/loader/google/google_docs_json_loader.hpp"
#include "sorvane/loader/google/google_docs_json_reader.hpp"
#include "base/json_file.hpp"
#include "base/text_file.hpp"

namespace {

namespace google = sorvane::loader::google;

// Falls back to the default path only when the variable is unset, since getenv then returns null;
// an empty value is used as the path.
std::string input_path() {
  const char* path = std::getenv("SORVANE_BENCH_GDOCS");
  return path ? path : "/tmp/sorvane_bench_gdocs_20mb.json";
}

// The file is read before the loop, so this times parsing from memory. BM_ReadWhole takes the same
// bytes and counts them the same way, which makes the two throughputs directly comparable.
void BM_ReadTrimmed(benchmark::State& state) {
  const std::string text = sorvane::base::read_file_bytes(input_path());
  for (auto _ : state) benchmark::DoNotOptimize(google::parse_google_docs_json(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadTrimmed)->Unit(benchmark::kMillisecond);

void BM_ReadWhole(benchmark::State& state) {
  const std::string text = sorvane::base::read_file_bytes(input_path());
  for (auto _ : state) benchmark::DoNotOptimize(sorvane::base::parse_json_text(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadWhole)->Unit(benchmark::kMillisecond);

// The document is read once, through the trimmed reader, and shared by every pass, so neither file
// access nor JSON parsing counts here.
void BM_Walk(benchmark::State& state) {
  const sorvane::Json document = google::read_google_docs_json(input_path());
  const google::GoogleDocsJSONLoader loader;
  // Fixed literals keep the base metadata the same whichever input file is chosen.
  const sorvane::model::ElementMetadata base("bench.json", "google_docs", "2024-01-01 00:00:00");
  for (auto _ : state) benchmark::DoNotOptimize(loader.extract_document_elements(document, base));
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

// Path lookup and load are repeated on each pass; only the loader's construction is left out.
void BM_Load(benchmark::State& state) {
  google::GoogleDocsJSONLoader loader;
  for (auto _ : state) benchmark::DoNotOptimize(loader.load(input_path(), nullptr, sorvane::Json::object()));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
