/*
 * Holds the process-wide log sink and the default one that writes to standard error. set_sink
 * swaps the shared slot under a mutex and then bumps a counter; active_sink compares that counter
 * with the value its thread remembers and takes the mutex only when they differ. format_template
 * fills in the arguments of a message.
 */
#include "platform/logging/logger_manager.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace sorvane::platform::logging {

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warning: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// Standard error through spdlog, warnings and above unless SORVANE_LOG_LEVEL says otherwise.
class StderrSink : public Sink {
 public:
  StderrSink() : sink_(std::make_shared<spdlog::sinks::stderr_color_sink_mt>()) {
    sink_->set_pattern("%Y-%m-%d %H:%M:%S %l [%n] %v");
    threshold_ = spdlog::level::warn;
    // spdlog maps a name it does not know to off, and the sink then refuses all four levels.
    if (const char* level = std::getenv("SORVANE_LOG_LEVEL")) threshold_ = spdlog::level::from_str(level);
  }
  // spdlog orders its levels by severity, so under the default threshold Info is refused and Error
  // passes.
  bool enabled(const std::string&, Level level) const override { return to_spdlog(level) >= threshold_; }
  void write(const std::string& logger, Level level, const std::string& message) override {
    spdlog::details::log_msg msg(logger, to_spdlog(level), message);
    sink_->log(msg);
  }

 private:
  std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> sink_;
  spdlog::level::level_enum threshold_;
};

std::mutex g_sink_mutex;
// Bumped by every change of sink, so threads keep their own reference between changes and a
// log call touches no shared lock or reference count.
std::atomic<std::uint64_t> g_sink_changes{1};

// A function-local static, so the default sink is built on first use and not during static
// initialization.
std::shared_ptr<Sink>& sink_slot() {
  static std::shared_ptr<Sink> sink = std::make_shared<StderrSink>();
  return sink;
}

}  // namespace

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(g_sink_mutex);
  if (!sink) sink = std::make_shared<StderrSink>();
  // After the swap the parameter holds the former sink, which goes back to the caller.
  std::swap(sink_slot(), sink);
  g_sink_changes.fetch_add(1, std::memory_order_release);
  return sink;
}

Sink& active_sink() {
  struct Held {
    std::shared_ptr<Sink> sink;
    // 0 differs from the counter's initial 1, so a thread's first call fetches the sink.
    std::uint64_t changes = 0;
  };
  thread_local Held held;
  const std::uint64_t changes = g_sink_changes.load(std::memory_order_acquire);
  if (held.changes != changes) {
    std::lock_guard lock(g_sink_mutex);
    // This reference keeps a replaced sink alive until the thread notices the change or ends.
    held.sink = sink_slot();
    // Read again under the mutex, so the number belongs to the sink just copied; the lock already
    // gives the ordering, hence relaxed.
    held.changes = g_sink_changes.load(std::memory_order_relaxed);
  }
  return *held.sink;
}

std::string format_template(std::string_view message, const std::string* arguments, size_t count) {
  std::string out;
  out.reserve(message.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '%' && i + 1 < message.size()) {
      const char conversion = message[i + 1];
      if (conversion == '%') {
        out += '%';
        ++i;
        continue;
      }
      // Once the arguments run out, placeholders stay as written: "%s-%s" with the single argument
      // "a" gives "a-%s".
      if ((conversion == 's' || conversion == 'd') && next < count) {
        out += arguments[next++];
        ++i;
        continue;
      }
    }
    out += message[i];
  }
  return out;
}

}  // namespace sorvane::platform::logging
