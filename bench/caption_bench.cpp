// Native table caption parser timings: N and 10N elements (paragraphs with a table every
// fourth element), both passes on, two caption elements per table. The per-element time of
// the two sizes shows whether the core grows linearly (10x input <= 12x time).
//
//   build-x/caption_bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <string>

#include "sorvane/parser/table/table_caption_parser.hpp"

namespace {

using sorvane::Json;

Json element_list(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    Json metadata = Json::object();
    metadata["source"] = "bench";
    metadata["source_type"] = "pdf";
    metadata["loaded_datetime"] = "2024-01-01 00:00:00";
    Json element = Json::object();
    if (i % 4 == 3) {
      element["text"] = "| a | b |\n|---|---|\n| " + std::to_string(i) + " | x |";
      element["structure"] = "table";
    } else {
      element["text"] = "Paragraph " + std::to_string(i) + ". Some words of a sentence. More words.";
      element["structure"] = "paragraph";
    }
    element["metadata"] = std::move(metadata);
    list.push_back(std::move(element));
  }
  return list;
}

void TableCaptionParse(benchmark::State& state) {
  const Json list = element_list(static_cast<int>(state.range(0)));
  Json options = Json::object();
  options["lower_element_is_caption"] = true;
  options["max_caption_elements"] = 2;
  sorvane::parser::table::TableCaptionParser parser;
  for (auto _ : state) benchmark::DoNotOptimize(parser.parse(list, options));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(TableCaptionParse)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(TableCaptionParse)->Arg(2000)->Arg(50000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
