// Native PDF parser timings on generated element lists.
//
//   build-x/parser_bench [benchmark flags]
//
// PDFParser/200000: a 2,000-page report of 100 elements a page (running header, page-number
// footer, headings, body lines, a table and a footnote on some pages), parsed with tolerance 0
// and 1. ToleranceMerge/20000: the tolerance merge alone over 20,000 distinct positions.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sorvane/parser/document/pdf_parser.hpp"

namespace {

using sorvane::Json;
using sorvane::parser::document::PDFParser;

// Coordinates are stored as left, right, bottom, top, measured down the page, so bottom is the
// larger number: the running header passes 47 and 38. The left and right edges are the same for
// all elements.
Json text_element(const std::string& text, int size, const char* family, int bottom, int top, int page) {
  Json metadata = Json::object();
  metadata["source"] = "bench.pdf";
  metadata["source_type"] = "pdf";
  metadata["loaded_datetime"] = "2024-05-01 10:00:00";
  metadata["font_size"] = size;
  metadata["font_family"] = family;
  metadata["coordinates"] = Json::array({72, 540, bottom, top});
  metadata["layout_width"] = 612;
  metadata["layout_height"] = 792;
  metadata["page_number"] = page;
  metadata["sorted_element_format"] = Json::array({Json::array({size, family})});
  Json element = Json::object();
  element["text"] = text;
  element["structure"] = "uncategorized";
  element["metadata"] = std::move(metadata);
  return element;
}

// Each page gets a header, a section heading, per_page - 4 body lines, one table or note, and a
// footer: for 100 that is 1 + 1 + 96 + 1 + 1. A per_page below 4 still yields those four fixed
// elements. The fixed seed repeats the same line heights on every run.
Json report(int pages, int per_page) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> jitter(0, 3);
  const std::string body(180, 'b');
  Json elements = Json::array();
  for (int page = 1; page <= pages; ++page) {
    elements.push_back(text_element("Quarterly Report", 9, "Helvetica", 47, 38, page));
    elements.push_back(text_element("Section " + std::to_string(page), 14, "Helvetica-Bold", 120, 106, page));
    int top = 130;
    for (int i = 0; i < per_page - 4; ++i) {
      const int height = 5 + jitter(random);
      elements.push_back(text_element(body, 11, "Helvetica", top + height, top, page));
      // The next line starts one unit below this one: top 130 with height 7 ends at 137, and the
      // next top is 138.
      top += height + 1;
    }
    // Pages 7, 14, 21 and so on carry a table directly after the body; the others carry a note at
    // a fixed position.
    if (page % 7 == 0) {
      Json table = text_element("| 0 | 1 |", 11, "Helvetica", top + 40, top, page);
      table["structure"] = "table";
      elements.push_back(std::move(table));
    } else {
      elements.push_back(text_element("1 A note at the foot of the page.", 8, "Helvetica", 712, 704, page));
    }
    elements.push_back(text_element("Page " + std::to_string(page), 9, "Helvetica", 762, 753, page));
  }
  return elements;
}

void BM_PDFParser(benchmark::State& state) {
  // The first argument counts elements, so 200,000 becomes 2,000 pages of 100.
  const Json elements = report(static_cast<int>(state.range(0)) / 100, 100);
  const Json options = {{"header_footer_tolerance", state.range(1)}};
  PDFParser parser;
  for (auto _ : state) {
    // The result lives inside the loop body, so destroying it is timed along with the parse.
    Json result = parser.parse(elements, options);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(elements.size()));
}
BENCHMARK(BM_PDFParser)->Args({200000, 0})->Args({200000, 1})->Unit(benchmark::kMillisecond);

void BM_ToleranceMerge(benchmark::State& state) {
  std::vector<PDFParser::Position> positions;
  std::vector<std::int64_t> counts;
  const int n = static_cast<int>(state.range(0));
  // Distinct positions spread over a page in a band of 200 x 100, so every position has
  // near neighbours.
  for (int i = 0; i < n; ++i) {
    // The remainder gives the column and the integer quotient the row, so no pair repeats: i = 407
    // gives (7, 2) with count 3. Counts must be pushed in step with positions, as the two lists
    // are matched by index.
    positions.push_back({static_cast<double>(i % 200), static_cast<double>(i / 200)});
    counts.push_back(1 + i % 5);
  }
  // Equals the grid spacing, so adjacent positions differ by exactly the tolerance.
  const Json tolerance = 1;
  for (auto _ : state) {
    auto merged = PDFParser::frequency_with_tolerance(positions, counts, tolerance);
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_ToleranceMerge)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
