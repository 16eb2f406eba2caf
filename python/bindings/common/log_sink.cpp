#include "common/log_sink.hpp"

#include "platform/logging/logger_manager.hpp"

namespace sorvane::bindings {

namespace py = pybind11;
using platform::logging::Level;

namespace {

class PythonLogSink : public platform::logging::Sink {
 public:
  bool enabled(const std::string& logger, Level level) const override {
    if (!Py_IsInitialized() || _Py_IsFinalizing()) return false;
    py::gil_scoped_acquire gil;
    try {
      return python_logger(logger).attr("isEnabledFor")(static_cast<int>(level)).cast<bool>();
    } catch (py::error_already_set&) {
      return false;
    }
  }

  void write(const std::string& logger, Level level, const std::string& message) override {
    if (!Py_IsInitialized() || _Py_IsFinalizing()) return;
    py::gil_scoped_acquire gil;
    try {
      python_logger(logger).attr("log")(static_cast<int>(level), message);
    } catch (py::error_already_set&) {
      // A failing handler must not turn a log line into a failure of the work being logged.
    }
  }

 private:
  static py::object python_logger(const std::string& name) {
    return py::module_::import("logging").attr("getLogger")(name);
  }
};

}  // namespace

void install_python_log_sink() {
  platform::logging::set_sink(std::make_shared<PythonLogSink>());
  py::module_::import("atexit").attr("register")(
      py::cpp_function([] { platform::logging::set_sink(nullptr); }));
}

}  // namespace sorvane::bindings
