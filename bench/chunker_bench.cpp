// Native chunker timings on generated inputs.
//
//   build-x/chunker_bench [benchmark flags]
//
// FrameMarkdown/CSV/HTML: a 50,000 x 10 table of text cells rendered by the data-frame layer.
// StructuredChunk/10 and /20: a generated document of 10 and 20 MB of text (titles, headings,
// paragraphs, a small table now and then) chunked with the default settings; the throughput
// counts MB of text. Peak memory is measured by structured_chunking_compare.py, in fresh
// processes (within one process the allocator reuses what earlier runs freed).

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "platform/dataframe/frame_text.hpp"
#include "sorvane/chunker/structured_element/structured_element_chunker.hpp"

namespace {

using sorvane::Json;
namespace dataframe = sorvane::platform::dataframe;
using sorvane::chunker::structured_element::StructuredElementChunker;

const std::vector<std::string> kWords = {"retrieval", "chunk", "element", "document", "heading", "paragraph",
                                         "table",     "index", "vector",  "store",    "quarterly", "revenue",
                                         "growth",    "region", "market", "customer", "product",  "summary"};

std::string sentence(std::mt19937& random) {
  std::uniform_int_distribution<size_t> word(0, kWords.size() - 1);
  std::uniform_int_distribution<int> count(6, 18);
  std::string out;
  for (int i = count(random); i > 0; --i) (out += out.empty() ? "" : " ") += kWords[word(random)];
  return out + ".";
}

Json metadata(int page) {
  return Json{{"source", "bench.pdf"},   {"source_type", "pdf"}, {"loaded_datetime", "2024-05-01 10:00:00"},
              {"page_number", page},     {"coordinates", Json::array({72, 540, 100, 88})}};
}

// A structured document with about `bytes` of text; returns the text size it reached.
Json document(size_t bytes, size_t& text_bytes) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> roll(0, 1);
  std::uniform_int_distribution<int> sentences(2, 12);
  Json elements = Json::array();
  text_bytes = 0;
  int page = 1;
  while (text_bytes < bytes) {
    std::string structure = "paragraph";
    std::string text;
    const double r = roll(random);
    if (r < 0.02) {
      structure = "title";
      text = "Part " + sentence(random);
    } else if (r < 0.1) {
      structure = "heading " + std::to_string(1 + static_cast<int>(roll(random) * 3));
      text = sentence(random);
    } else if (r < 0.11) {
      Json rows = Json::array({Json::array({"name", "value", "note"})});
      for (int i = 0; i < 12; ++i) rows.push_back(Json::array({kWords[i], std::to_string(i * 37), sentence(random)}));
      Json meta = metadata(page);
      meta["raw_table"] = std::move(rows);
      elements.push_back(Json{{"text", ""}, {"structure", "table"}, {"metadata", std::move(meta)}});
      continue;
    } else {
      for (int i = sentences(random); i > 0; --i) (text += text.empty() ? "" : " ") += sentence(random);
    }
    if (roll(random) < 0.05) ++page;
    text_bytes += text.size();
    elements.push_back(Json{{"text", std::move(text)}, {"structure", structure}, {"metadata", metadata(page)}});
  }
  return elements;
}

void StructuredChunk(benchmark::State& state) {
  size_t text_bytes = 0;
  const Json input = document(static_cast<size_t>(state.range(0)) * 1000 * 1000, text_bytes);
  StructuredElementChunker chunker;
  for (auto _ : state) {
    state.PauseTiming();
    Json copy = input;  // the call takes its input over, as the binding hands it
    state.ResumeTiming();
    Json chunks = chunker.chunk(std::move(copy), Json::object(), {});
    benchmark::DoNotOptimize(chunks);
    state.PauseTiming();
    chunks = Json();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
}
BENCHMARK(StructuredChunk)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

dataframe::CellTable big_table() {
  std::mt19937 random(3);
  std::vector<std::string> labels;
  for (int c = 0; c < 10; ++c) labels.push_back("column " + std::to_string(c));
  std::vector<std::vector<std::string>> rows(50000);
  for (auto& row : rows)
    for (int c = 0; c < 10; ++c) row.push_back(kWords[random() % kWords.size()] + " " + kWords[random() % kWords.size()]);
  return dataframe::make_frame(labels, rows);
}

void FrameMarkdown(benchmark::State& state) {
  const auto table = big_table();
  for (auto _ : state) benchmark::DoNotOptimize(dataframe::frame_to_markdown(table, true));
}
void FrameCSV(benchmark::State& state) {
  const auto table = big_table();
  for (auto _ : state) benchmark::DoNotOptimize(dataframe::frame_to_csv(table, true));
}
void FrameHTML(benchmark::State& state) {
  const auto table = big_table();
  for (auto _ : state) benchmark::DoNotOptimize(dataframe::frame_to_html(table, true));
}
BENCHMARK(FrameMarkdown)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameCSV)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameHTML)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
