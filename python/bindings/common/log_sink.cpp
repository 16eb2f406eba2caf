#include "common/log_sink.hpp"

#include <array>
#include <csignal>
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "platform/logging/logger_manager.hpp"

namespace sorvane::bindings {

namespace py = pybind11;
using platform::logging::Level;

namespace {

// The answers "is this level enabled" are kept per thread, stamped with the generation of the
// host's levels, so that a dropped line costs no GIL. Python's `logging` empties every logger's
// own cache of these answers (`Logger._cache`) whenever a level changes through it
// (`Logger.setLevel`, `logging.disable`, configuration), the root logger's last. A marker of ours
// kept in the root's cache is freed by that emptying, and its freeing moves the generation on:
// a change is seen by the next line on every thread, also one made while a call of ours runs.
// Nothing of `logging` itself is replaced or wrapped.
std::atomic<std::uint64_t> g_generation{0};

// Whether the marker is in the root's cache. Read and written with the GIL held.
bool g_marker_placed = false;

void marker_freed(PyObject*) {
  g_marker_placed = false;
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

// With the GIL held: places the marker unless it is there. False when the root logger has no
// cache of the shape `logging` gives it; answers are then not kept at all.
bool watch_level_changes() {
  if (g_marker_placed) return true;
  py::object root = py::module_::import("logging").attr("getLogger")();
  py::object cache = py::getattr(root, "_cache", py::none());
  if (!PyDict_CheckExact(cache.ptr())) return false;
  PyObject* marker = PyCapsule_New(&g_generation, "sorvane.level_generation", marker_freed);
  if (!marker) throw py::error_already_set();
  // Keyed by itself: no level the host asks for can be equal to it.
  const int failed = PyDict_SetItem(cache.ptr(), marker, marker);
  Py_DECREF(marker);
  if (failed) throw py::error_already_set();
  g_marker_placed = true;
  return true;
}

struct LevelAnswers {
  std::uint64_t generation = 0;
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

// A log line runs the host's code, and with it the handlers of the signals that arrived: a
// KeyboardInterrupt raised there is the user's Ctrl-C, not a failure of the log line, so it is
// made pending again, for the work's next stop check to raise (or the host's own, right after
// the call). Other failures of the host's logging are dropped.
void keep_interruption(const py::error_already_set& error) {
  if (error.matches(PyExc_KeyboardInterrupt)) PyErr_SetInterruptEx(SIGINT);
}

bool python_is_running() { return Py_IsInitialized() && !g_interpreter_exiting.load(std::memory_order_acquire); }

class PythonLogSink : public platform::logging::Sink {
 public:
  bool enabled(const std::string& logger, Level level) const override {
    if (!python_is_running()) return false;
    thread_local std::unordered_map<std::string, LevelAnswers> answers;
    const int bit = level_bit(level);
    LevelAnswers& cached = answers[logger];
    if (cached.generation != g_generation.load(std::memory_order_acquire)) cached = LevelAnswers{};
    if (bit != 0 && (cached.known & bit)) return (cached.enabled & bit) != 0;

    GilAcquire gil;
    try {
      const bool watched = watch_level_changes();
      // Read with the GIL held, after the marker is placed: a change made from here on moves it.
      const std::uint64_t generation = g_generation.load(std::memory_order_acquire);
      py::object python_logger = logger_named(logger);
      const bool answer = python_logger.attr("isEnabledFor")(static_cast<int>(level)).cast<bool>();
      // A logger's disabled flag is set by configuration without emptying any cache: while it is
      // set the answer is asked anew each time. (A kept "enabled" that the flag made stale costs
      // only the GIL: the host's `log` asks the logger again.)
      if (!watched || py::getattr(python_logger, "disabled", py::bool_(false)).cast<bool>()) return answer;
      if (cached.generation != generation) cached = LevelAnswers{generation, 0, 0};
      cached.known |= bit;
      if (answer) cached.enabled |= bit;
      return answer;
    } catch (py::error_already_set& error) {
      keep_interruption(error);
      return false;
    }
  }

  void write(const std::string& logger, Level level, const std::string& message) override {
    if (!python_is_running()) return;
    GilAcquire gil;
    try {
      // Text of the core, as the host reads it: a file name that is not UTF-8 still shows.
      logger_named(logger).attr("log")(static_cast<int>(level), utf8_to_text(message));
    } catch (py::error_already_set& error) {
      // A failing handler must not turn a log line into a failure of the work being logged.
      keep_interruption(error);
    }
  }

  void write_failure(const std::string& logger, Level level, const std::string& message,
                     const std::exception_ptr& failure) override {
    if (!python_is_running()) return;
    GilAcquire gil;
    try {
      // The failure as the host would have caught it, so a handler shows it as a traceback.
      py::object exception = python_exception(failure);
      logger_named(logger).attr("log")(static_cast<int>(level), utf8_to_text(message), py::arg("exc_info") = exception);
    } catch (py::error_already_set& error) {
      keep_interruption(error);
    }
  }

 private:
  static py::object logger_named(const std::string& name) {
    return py::module_::import("logging").attr("getLogger")(name);
  }
};

}  // namespace

void install_python_log_sink() {
  platform::logging::set_sink(std::make_shared<PythonLogSink>());
  py::module_::import("atexit").attr("register")(
      py::cpp_function([] {
        g_interpreter_exiting.store(true, std::memory_order_release);
        platform::logging::set_sink(nullptr);
      }));
}

}  // namespace sorvane::bindings
