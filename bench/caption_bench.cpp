// Native table caption parser timings: N and 10N elements (paragraphs with a table every
// fourth element), both passes on, two caption elements per table. The per-element time of
// the two sizes shows whether the core grows linearly (10x input <= 12x time). A long run of
// caption elements above one table shows the same for one caption (2x input <= 2.2x time).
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

// One table under a long run of paragraphs, with no bound on the caption's elements or length:
// the caption gathers the whole run, so its cost must grow with the run, not with its square.
void LongCaptionRun(benchmark::State& state) {
  Json list = element_list(0);
  const int count = static_cast<int>(state.range(0));
  for (int i = 0; i <= count; ++i) {
    Json element = Json::object();
    element["text"] = i == count ? "| a | b |" : "Line " + std::to_string(i) + " of a caption that goes on.";
    element["structure"] = i == count ? "table" : "paragraph";
    element["metadata"] = Json::object({{"source", "bench"}, {"source_type", "pdf"}, {"loaded_datetime", "x"}});
    list.push_back(std::move(element));
  }
  Json options = Json::object();
  options["max_caption_elements"] = 1e18;
  options["max_caption_length"] = 1e18;
  options["remove_caption_from_element"] = true;
  sorvane::parser::table::TableCaptionParser parser;
  for (auto _ : state) benchmark::DoNotOptimize(parser.parse(list, options));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(LongCaptionRun)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Arg(160000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
