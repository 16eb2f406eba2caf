#include "common/log_sink.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/errors.hpp"
#include "common/json_conversion.hpp"
#include "platform/logging/logger_manager.hpp"

namespace sorvane::bindings {

namespace py = pybind11;
using platform::logging::Level;

namespace {

// The answers "is this level enabled" are kept per thread, stamped with the count of calls from
// the host into the module: levels change in Python code, which runs between such calls (or in
// a callback a call makes, whose change is then seen from the next call on). A dropped line thus
// costs no GIL, and nothing of the host's `logging` is changed or watched.
std::atomic<std::uint64_t> g_host_calls{0};

struct LevelAnswers {
  std::uint64_t changes = 0;
  std::uint8_t known = 0;    // bit per level: answer cached
  std::uint8_t enabled = 0;  // bit per level: the answer
};

int level_bit(Level level) {
  switch (level) {
    case Level::Debug: return 1;
    case Level::Info: return 2;
    case Level::Warning: return 4;
    case Level::Error: return 8;
  }
  return 0;
}

// Set by the exit hook below, which the host runs before it starts to finalize: from then on no
// log line takes the GIL (a thread of ours that asked for it during finalization would hang).
std::atomic<bool> g_interpreter_exiting{false};

bool python_is_running() { return Py_IsInitialized() && !g_interpreter_exiting.load(std::memory_order_acquire); }

class PythonLogSink : public platform::logging::Sink {
 public:
  bool enabled(const std::string& logger, Level level) const override {
    if (!python_is_running()) return false;
    thread_local std::unordered_map<std::string, LevelAnswers> answers;
    const int bit = level_bit(level);
    LevelAnswers& cached = answers[logger];
    if (cached.changes != g_host_calls.load(std::memory_order_acquire)) cached = LevelAnswers{};
    if (bit != 0 && (cached.known & bit)) return (cached.enabled & bit) != 0;

    py::gil_scoped_acquire gil;
    // Read before asking: a call that starts while Python runs leaves the answer stamped as stale.
    const std::uint64_t changes = g_host_calls.load(std::memory_order_acquire);
    try {
      const bool answer = logger_named(logger).attr("isEnabledFor")(static_cast<int>(level)).cast<bool>();
      if (cached.changes != changes) cached = LevelAnswers{changes, 0, 0};
      cached.known |= bit;
      if (answer) cached.enabled |= bit;
      return answer;
    } catch (py::error_already_set&) {
      return false;
    }
  }

  void write(const std::string& logger, Level level, const std::string& message) override {
    if (!python_is_running()) return;
    py::gil_scoped_acquire gil;
    try {
      // Text of the core, as the host reads it: a file name that is not UTF-8 still shows.
      logger_named(logger).attr("log")(static_cast<int>(level), utf8_to_text(message));
    } catch (py::error_already_set&) {
      // A failing handler must not turn a log line into a failure of the work being logged.
    }
  }

  void write_failure(const std::string& logger, Level level, const std::string& message,
                     const std::exception_ptr& failure) override {
    if (!python_is_running()) return;
    py::gil_scoped_acquire gil;
    try {
      // The failure as the host would have caught it, so a handler shows it as a traceback.
      py::object exception = python_exception(failure);
      logger_named(logger).attr("log")(static_cast<int>(level), utf8_to_text(message), py::arg("exc_info") = exception);
    } catch (py::error_already_set&) {
    }
  }

 private:
  static py::object logger_named(const std::string& name) {
    return py::module_::import("logging").attr("getLogger")(name);
  }
};

}  // namespace

void note_host_call() {
  // Every caller holds the GIL, so a plain increment is enough: the release store publishes it
  // to the threads that read it without the GIL.
  g_host_calls.store(g_host_calls.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void install_python_log_sink() {
  platform::logging::set_sink(std::make_shared<PythonLogSink>());
  py::module_::import("atexit").attr("register")(
      py::cpp_function([] {
        g_interpreter_exiting.store(true, std::memory_order_release);
        platform::logging::set_sink(nullptr);
      }));
}

}  // namespace sorvane::bindings
