// Nested HTML parser timings on pages of N and 10N top-level blocks at a fixed depth (lists
// with items, paragraphs with inline formatting, small tables). The per-block time of the two
// sizes shows whether the walk grows linearly (10x input <= 12x time).
//
//   build-x/html_nested_parser_bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <string>

#include "sorvane/parser/html/nested/html_nested_parser.hpp"

namespace {

using sorvane::Json;

Json text(const std::string& value) { return Json::object({{"tag", "text"}, {"content", value}}); }

Json element(const std::string& tag, Json children) {
  Json node = Json::object();
  node["tag"] = tag;
  node["class"] = nullptr;
  node["content"] = std::move(children);
  return node;
}

Json page(int blocks) {
  Json nodes = Json::array();
  for (int i = 0; i < blocks; ++i) {
    const std::string n = std::to_string(i);
    if (i % 3 == 0) {
      Json items = Json::array();
      for (int k = 0; k < 3; ++k) items.push_back(element("li", Json::array({text("item " + n)})));
      nodes.push_back(element("ul", std::move(items)));
    } else if (i % 3 == 1) {
      nodes.push_back(element("p", Json::array({text("Paragraph " + n), element("b", Json::array({text("bold")}))})));
    } else {
      Json record = Json::object();
      record["table_meta"]["table_row_type"] = Json::array({"header", "body", "body"});
      record["table_meta"]["max_char_count_per_column"] = Json::array({6, 6});
      record["table_content"] = Json::array({Json::array({"Name", "Value"}), Json::array({"a", n}), Json::array({"b", n})});
      nodes.push_back(element("table", Json::array({std::move(record)})));
    }
  }
  nodes[0]["metadata"] = Json::object(
      {{"source", "bench.html"}, {"source_type", "html"}, {"loaded_datetime", "2024-01-01 00:00:00"}, {"title", "Bench"}});
  return nodes;
}

void HTMLNestedParse(benchmark::State& state) {
  const Json nodes = page(static_cast<int>(state.range(0)));
  sorvane::parser::html::nested::HTMLNestedParser parser;
  for (auto _ : state) benchmark::DoNotOptimize(parser.parse(nodes, Json::object()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(HTMLNestedParse)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
