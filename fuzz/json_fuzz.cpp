// Feeds arbitrary bytes, as a .json file, to both JSON loaders (with and without their options).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/logging/logger_manager.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/json/json_elements_loader.hpp"
#include "sorvane/loader/json/vantiro_json_loader.hpp"

namespace {

// Reports every level as enabled, so code that checks before logging still builds its messages,
// which are then dropped.
class SilentSink : public sorvane::platform::logging::Sink {
 public:
  bool enabled(const std::string&, sorvane::platform::logging::Level) const override { return true; }
  void write(const std::string&, sorvane::platform::logging::Level, const std::string&) override {}
};

const std::string& input_path() {
  // The process id keeps fuzzing processes running side by side from overwriting each other's
  // input; the static keeps one path for the whole run.
  static const std::string path = "/tmp/sorvane_json_fuzz_" + std::to_string(::getpid()) + ".json";
  return path;
}

// Catches only the library's own errors: any other exception type escapes and ends the run as a
// finding, as does a result that is not an array.
template <class Loader>
void run(const sorvane::Json& options) {
  try {
    const sorvane::Json result = Loader().load(input_path(), nullptr, options);
    if (!result.is_array()) __builtin_trap();
  } catch (const sorvane::Error&) {
    // Refusing bad input with the library's own error is the expected outcome.
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sorvane::platform::logging::set_sink(std::make_shared<SilentSink>());
  std::atexit([] { std::remove(input_path().c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    // The inner block closes the stream, flushing the bytes before a loader opens the file;
    // truncation drops the tail of a longer previous input.
    std::ofstream out(input_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  using sorvane::loader::json::JSONElementsLoader;
  using sorvane::loader::json::VantiroJSONLoader;
  run<JSONElementsLoader>(sorvane::Json::object());
  run<JSONElementsLoader>({{"file_id", "doc9"}});
  run<VantiroJSONLoader>(sorvane::Json::object());
  // The schema is a JSON array of three strings that repeats "a", so a duplicate name is tried on
  // each input.
  run<VantiroJSONLoader>({{"schema", {"source_url", "a", "a"}}, {"original_source", "x"}});
  return 0;
}
