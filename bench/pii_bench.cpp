// Personal-data anonymisation throughput: element lists of 1 MB and 10 MB of letter-like text
// with personal data every few sentences, through the generator (detection and anonymisation
// on worker threads). bytes_per_second shows the MB/s; the two sizes show whether the work
// grows linearly (10x text <= 12x time).
//
//   build-x/pii_bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <string>

#include "sorvane/data_generator/pii_data_generator/pii_text_anonymization_data_generator.hpp"

namespace {

using sorvane::Json;
namespace pii = sorvane::data_generator::pii_data_generator;

// Elements of about 2 KB each until `bytes` of text.
Json element_list(std::size_t bytes) {
  static const char* sentences[] = {
      "Dear team, I would like to update the details of my customer account before the next invoice. ",
      "Please write to person%d@example.com or call +62 812 3456 %04d when the change is done. ",
      "The refund goes to DE89 3704 0044 0532 0130 00 and the old card 4111 1111 1111 1111 is cancelled. ",
      "I logged in from 203.0.113.%d and read https://portal.example.org/account?id=%d yesterday. ",
      "Thank you for your help, and kind regards from the whole family at home. "};
  Json list = Json::array();
  std::size_t total = 0;
  int n = 0;
  while (total < bytes) {
    std::string text;
    while (text.size() < 2000) {
      char buffer[256];
      std::snprintf(buffer, sizeof buffer, sentences[n % 5], n % 10000, n % 10000);
      text += buffer;
      ++n;
    }
    total += text.size();
    list.push_back({{"text", text},
                    {"structure", "paragraph"},
                    {"metadata", {{"source", "bench"}, {"source_type", "txt"}, {"loaded_datetime", "d"}}}});
  }
  return list;
}

void Anonymize(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const Json list = element_list(bytes);
  pii::PIITextAnonymizationDataGenerator generator(nullptr, {});
  for (auto _ : state) benchmark::DoNotOptimize(generator.anonymize_elements(list));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(Anonymize)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
