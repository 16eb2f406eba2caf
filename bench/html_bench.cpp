// Native timings of the HTML loaders on the page of bench/generate_html.py
// (/tmp/sorvane_bench.html, or the path in SORVANE_BENCH_HTML): parsing, flat and nested loads.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/html/html_document.hpp"
#include "sorvane/loader/html/flat/html_flat_loader.hpp"
#include "sorvane/loader/html/nested/html_nested_loader.hpp"
#include "base/text_file.hpp"

namespace {

const std::string& page() {
  static const std::string text = [] {
    const char* path = std::getenv("SORVANE_BENCH_HTML");
    return sorvane::base::read_file_bytes(path ? path : "/tmp/sorvane_bench.html");
  }();
  return text;
}

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sorvane::platform::html::HtmlDocument("result", page()).root());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_FlatLoad(benchmark::State& state) {
  sorvane::loader::html::flat::HTMLFlatLoader loader;
  for (auto _ : state) benchmark::DoNotOptimize(loader.load(page(), nullptr, sorvane::Json::object()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_FlatLoad)->Unit(benchmark::kMillisecond);

void BM_NestedLoad(benchmark::State& state) {
  sorvane::loader::html::nested::HTMLNestedLoader loader;
  for (auto _ : state) benchmark::DoNotOptimize(loader.load(page(), nullptr, sorvane::Json::object()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_NestedLoad)->Unit(benchmark::kMillisecond);

// Tables nested in one another's only cell, to the depth of the argument: the flat load should
// grow linearly with the depth (each table rendered once).
void BM_FlatLoadNestedTables(benchmark::State& state) {
  const auto depth = static_cast<size_t>(state.range(0));
  std::string text = "<html><body>";
  for (size_t i = 0; i < depth; ++i) text += "<table><tr><td>";
  text += "x";
  for (size_t i = 0; i < depth; ++i) text += "</td></tr></table>";
  text += "</body></html>";
  sorvane::loader::html::flat::HTMLFlatLoader loader;
  for (auto _ : state) benchmark::DoNotOptimize(loader.load(text, nullptr, sorvane::Json::object()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FlatLoadNestedTables)->RangeMultiplier(10)->Range(100, 100000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
