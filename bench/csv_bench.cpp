// Native timings of the delimited-text path on the input of bench/generate_csv.py
// (/tmp/sorvane_bench.csv, or the path in SORVANE_BENCH_CSV): reading, markdown, whole load.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/dataframe/csv_reader.hpp"
#include "platform/dataframe/pipe_table.hpp"
#include "sorvane/loader/csv/pandas_loader.hpp"
#include "base/text_file.hpp"
#include "base/utf8.hpp"

namespace {

// An unset variable makes getenv return null and selects the default path; a variable set to an
// empty string is passed on as it stands. Benchmarks that call this inside their loop time the
// lookup as well.
std::string input_path() {
  const char* path = std::getenv("SORVANE_BENCH_CSV");
  return path ? path : "/tmp/sorvane_bench.csv";
}

void BM_ReadFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sorvane::base::read_file_bytes(input_path()));
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

// The bytes are read once before the loop, so file access stays out of the timing.
void BM_CheckUtf8(benchmark::State& state) {
  const std::string bytes = sorvane::base::read_file_bytes(input_path());
  for (auto _ : state) sorvane::base::check_utf8(bytes);
  // The counter takes the total over all passes: 10 passes over 1,000 bytes give 10,000.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CheckUtf8)->Unit(benchmark::kMillisecond);

void BM_ReadCsv(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sorvane::platform::dataframe::read_csv(input_path(), {}));
}
BENCHMARK(BM_ReadCsv)->Unit(benchmark::kMillisecond);

// The table is parsed before the loop, so only the rendering is timed; BM_ReadCsv covers the
// parsing.
void BM_Markdown(benchmark::State& state) {
  const auto table = sorvane::platform::dataframe::read_csv(input_path(), {});
  for (auto _ : state) benchmark::DoNotOptimize(sorvane::platform::dataframe::to_markdown(table));
}
BENCHMARK(BM_Markdown)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  // Built once and reused, so constructing the loader is not counted.
  sorvane::loader::csv::PandasLoader loader;
  const sorvane::Json options = {{"sep", ","}};
  for (auto _ : state) benchmark::DoNotOptimize(loader.load(input_path(), nullptr, options));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
