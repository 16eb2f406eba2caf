#pragma once
// The host's answer to the core's long loops (base/interruption.hpp): a signal Python has
// received for its main thread, Ctrl-C above all, stops the native call running there, and the
// work a helper thread does for that call.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace sorvane::bindings {

// Installs the answer for the core this extension module holds. With the GIL held.
void install_stop_check();

// Work one thread does while another waits for it (own_thread.hpp). Only the main thread can
// run Python's signal handlers, so the waiting one asks while it waits, and once a handler
// raised, the work's polls stop it.
class StopRelay {
 public:
  // On the working thread, for as long as it lives: its polls answer to the relay.
  class Worker {
   public:
    explicit Worker(StopRelay& relay);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

   private:
    StopRelay* previous_;
  };

  // On the working thread, at its end.
  void finish();
  // On the waiting thread, without the GIL: returns once the work finished, having asked Python
  // on the way (on the main thread).
  void wait();
  // On the waiting thread, without the GIL, for one that does other work while it waits: asks
  // Python once (on the main thread), as `wait` does every STOP_CHECK_INTERVAL.
  void ask();
  // What a signal handler raised while the work ran (null: nothing), to be raised in its place.
  const std::exception_ptr& interruption() const { return interruption_; }

 private:
  friend void stop_relayed_work();
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::atomic<bool> stop_{false};
  std::exception_ptr interruption_;
};

}  // namespace sorvane::bindings
