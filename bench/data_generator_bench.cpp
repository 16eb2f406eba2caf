// Model-backed data generators against a loopback model service that answers every request
// after 50 ms: text rewriting of 1,000 elements (bound 25) and image captioning of 1,000 images
// (bound 100). The counter "ratio" is the wall time over the ideal (elements / bound) x 50 ms;
// the goal is at most 1.3.
//
//   build-x/data_generator_bench [benchmark flags]

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/inference/lm_invoker.hpp"
#include "sorvane/data_generator/image_data_generator/multi_model_image_caption_data_generator.hpp"
#include "sorvane/data_generator/text_rewrite_data_generator/llm_text_rewrite_data_generator.hpp"

namespace {

using sorvane::Json;
constexpr int LATENCY_MS = 50;
constexpr int ELEMENTS = 1000;

// A chat-completions service on loopback, one thread per request in flight.
class ChatService {
 public:
  ChatService() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(256); };
    server_.Post("/chat/completions", [](const httplib::Request&, httplib::Response& response) {
      std::this_thread::sleep_for(std::chrono::milliseconds(LATENCY_MS));
      response.set_content(R"({"choices":[{"message":{"content":"line one\nline two"}}]})", "application/json");
    });
    int listening = -1;
    server_.set_socket_options([&listening](int socket) {
      listening = socket;
      const int yes = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    const int port = server_.bind_to_any_port("127.0.0.1");
    // The library listens with a backlog of 5; a hundred clients connecting at once would
    // have their connections dropped and retried a second later, timing the server instead.
    if (listening >= 0) ::listen(listening, 1024);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
    setenv(sorvane::platform::inference::OPENAI_BASE_URL_VARIABLE, ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  }
  ~ChatService() {
    server_.stop();
    thread_.join();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
};

Json metadata() {
  return Json{{"source", "bench"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01 00:00:00"}};
}

Json paragraphs(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i)
    list.push_back(Json{{"text", "Paragraph " + std::to_string(i) + " with a few words."}, {"structure", "paragraph"},
                        {"metadata", metadata()}});
  return list;
}

Json images(int count) {
  Json list = Json::array();
  // The eight bytes every PNG starts with and some zeros, as base64.
  const std::string picture = "iVBORw0KGgoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  for (int i = 0; i < count; ++i) {
    Json meta = metadata();
    meta["media"] = Json::array({Json{{"media_type", "image"}, {"media_content", picture},
                                      {"media_content_type", "base64"}, {"media_id", "image_0"}}});
    list.push_back(Json{{"text", "[image_0]"}, {"structure", "image"}, {"metadata", std::move(meta)}});
  }
  return list;
}

void report(benchmark::State& state, double seconds, int bound) {
  const double ideal = double(ELEMENTS) / bound * LATENCY_MS / 1000.0;
  state.counters["ratio"] = seconds / ideal;
}

void TextRewrite(benchmark::State& state) {
  ChatService service;
  sorvane::data_generator::text_rewrite_data_generator::LLMTextRewriteSettings settings;
  settings.default_model_id = "openai/bench";
  sorvane::data_generator::text_rewrite_data_generator::LLMTextRewriteDataGenerator generator(
      settings, std::map<std::string, std::string>{{"openai/bench", "bench-key"}});
  const Json list = paragraphs(ELEMENTS);
  generator.generate(paragraphs(1), Json::object());  // builds the processor
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(generator.generate(list, Json::object()));
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 25);
  }
}

void ImageCaptions(benchmark::State& state) {
  ChatService service;
  sorvane::data_generator::image_data_generator::MultiModelImageCaptionDataGenerator generator(
      std::map<std::string, std::string>{{"openai/bench", "bench-key"}});
  const Json options = Json{{"model_id", "openai/bench"}};
  const Json list = images(ELEMENTS);
  generator.generate(images(1), options);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(generator.generate(list, options));
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 100);
  }
}

BENCHMARK(TextRewrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ImageCaptions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
