#include "common/stop_check.hpp"
#include "common/gil.hpp"

#include <pybind11/pybind11.h>

#include <stdexcept>

#include "base/errors.hpp"
#include "base/interruption.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// Throws on a working thread whose relay was told to stop.
void stop_relayed_work();

namespace {

// Only the main thread runs Python's signal handlers: other threads need not take the GIL to
// ask.
std::atomic<unsigned long> main_thread{0};

thread_local StopRelay* current_relay = nullptr;

bool on_main_thread() { return PyThread_get_thread_ident() == main_thread.load(std::memory_order_relaxed); }

// Runs the handlers of the signals that arrived (the default one for SIGINT raises
// KeyboardInterrupt); an exception one of them raised leaves the call as an Interruption, which
// nothing in the core absorbs and which reaches the caller as that exception.
void ask_python() {
  if (!on_main_thread()) {
    stop_relayed_work();
    return;
  }
  if (!Py_IsInitialized()) return;
  GilAcquire gil;
  if (PyErr_CheckSignals() == 0) return;
  throw Interruption(std::make_exception_ptr(py::error_already_set()));
}

}  // namespace

// The waiting thread raises what the handler raised: the work ends with a stand-in.
void stop_relayed_work() {
  if (current_relay && current_relay->stop_.load(std::memory_order_acquire))
    throw Interruption(std::make_exception_ptr(std::runtime_error("stopped for the waiting thread")));
}

void install_stop_check() {
  main_thread.store(py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>(),
                    std::memory_order_relaxed);
  base::set_stop_check(&ask_python);
}

StopRelay::Worker::Worker(StopRelay& relay) : previous_(current_relay) { current_relay = &relay; }

StopRelay::Worker::~Worker() { current_relay = previous_; }

void StopRelay::finish() {
  const std::lock_guard lock(mutex_);
  done_ = true;
  finished_.notify_all();
}

void StopRelay::ask() {
  if (!on_main_thread() || stop_.load(std::memory_order_relaxed)) return;
  try {
    ask_python();
  } catch (const Interruption& interruption) {
    const std::lock_guard lock(mutex_);
    interruption_ = interruption.inner();
    stop_.store(true, std::memory_order_release);
  }
}

void StopRelay::wait() {
  std::unique_lock lock(mutex_);
  const bool asks = on_main_thread();
  while (!done_) {
    if (!asks || stop_.load(std::memory_order_relaxed)) {
      finished_.wait(lock, [&] { return done_; });
      break;
    }
    if (finished_.wait_for(lock, base::STOP_CHECK_INTERVAL, [&] { return done_; })) break;
    lock.unlock();
    ask();
    lock.lock();
  }
}

}  // namespace sorvane::bindings
