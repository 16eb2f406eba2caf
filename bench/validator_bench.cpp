// Native timings of the character counter: the incremental decoder over 131072-byte pieces of
// 16 MiB of mixed and of plain ASCII text held in memory (no file reading), against the strict
// byte-by-byte scan of utf8.hpp on the same bytes.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "base/utf8_incremental_decoder.hpp"

namespace {

constexpr size_t PIECE = 131072;
constexpr size_t SIZE = 16 << 20;

std::string repeated(std::string_view line) {
  std::string text;
  text.reserve(SIZE + line.size());
  while (text.size() < SIZE) text += line;
  return text;
}

const std::string& mixed() {
  static const std::string text = repeated(
      "The quick brown fox jumps over the lazy dog, 0123456789; Zo\xc3\xab caf\xc3\xa9 na\xc3\xafve "
      "\xe2\x80\x93 \xe2\x82\xac" "5 \xf0\x9f\x98\x80 \xe4\xb8\xad\xe6\x96\x87\r\n");
  return text;
}

const std::string& ascii() {
  static const std::string text = repeated("The quick brown fox jumps over the lazy dog, 0123456789; plain.\r\n");
  return text;
}

void count_in_pieces(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    sorvane::base::Utf8IncrementalDecoder decoder;
    size_t total = 0;
    for (size_t pos = 0; pos < text.size(); pos += PIECE)
      total += decoder.decode_count(std::string_view(text).substr(pos, PIECE));
    total += decoder.decode_count({}, true);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DecoderMixed(benchmark::State& state) { count_in_pieces(state, mixed()); }
BENCHMARK(BM_DecoderMixed)->Unit(benchmark::kMillisecond);

void BM_DecoderAscii(benchmark::State& state) { count_in_pieces(state, ascii()); }
BENCHMARK(BM_DecoderAscii)->Unit(benchmark::kMillisecond);

void BM_StrictScanMixed(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sorvane::base::scan_utf8(mixed()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mixed().size()));
}
BENCHMARK(BM_StrictScanMixed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
