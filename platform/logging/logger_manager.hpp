#pragma once
// Named loggers with four levels. Messages go to one process-wide sink: spdlog on standard
// error by default; the Python extension routes them to Python's `logging`, tests capture them.

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace sorvane::platform::logging {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40 };

class Sink {
 public:
  virtual ~Sink() = default;
  // Whether a line of this level would be written for this logger; lets callers skip work.
  virtual bool enabled(const std::string& logger, Level level) const = 0;
  virtual void write(const std::string& logger, Level level, const std::string& message) = 0;
  // A line about a caught failure, which travels with it so that a sink able to show it (the
  // host's traceback) does; the others write the line alone.
  virtual void write_failure(const std::string& logger, Level level, const std::string& message,
                             const std::exception_ptr& failure) {
    (void)failure;
    write(logger, level, message);
  }
};

// Replaces the process-wide sink and returns the previous one; nullptr restores the default.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);
// The sink in force, as this thread last saw it after a change; for the log calls themselves,
// which then share no lock or reference count between threads.
Sink& active_sink();

// Fills "%s" and "%d" placeholders with the arguments in order ("%%" is a percent sign).
std::string format_template(std::string_view message, const std::string* arguments, size_t count);

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  template <class... Args>
  void debug(std::string_view message, const Args&... args) const { log(Level::Debug, message, args...); }
  template <class... Args>
  void info(std::string_view message, const Args&... args) const { log(Level::Info, message, args...); }
  template <class... Args>
  void warning(std::string_view message, const Args&... args) const { log(Level::Warning, message, args...); }
  template <class... Args>
  void error(std::string_view message, const Args&... args) const { log(Level::Error, message, args...); }

  template <class... Args>
  void log(Level level, std::string_view message, const Args&... args) const {
    Sink& sink = active_sink();
    if (!sink.enabled(name_, level)) return;
    sink.write(name_, level, formatted(message, args...));
  }

  // The line of `log`, carrying the failure it reports (see Sink::write_failure).
  template <class... Args>
  void log_failure(Level level, const std::exception_ptr& failure, std::string_view message, const Args&... args) const {
    Sink& sink = active_sink();
    if (!sink.enabled(name_, level)) return;
    sink.write_failure(name_, level, formatted(message, args...), failure);
  }

 private:
  template <class... Args>
  static std::string formatted(std::string_view message, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
      return std::string(message);
    } else {
      const std::string texts[] = {to_text(args)...};
      return format_template(message, texts, sizeof...(Args));
    }
  }

  template <class T>
  static std::string to_text(const T& value) {
    if constexpr (std::is_arithmetic_v<T>) return std::to_string(value);
    else return std::string(value);
  }
  std::string name_;
};

class LoggerManager {
 public:
  Logger get_logger(const std::string& name) const { return Logger(name); }
};

}  // namespace sorvane::platform::logging
