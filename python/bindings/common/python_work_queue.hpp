#pragma once
// Python work that a native pass hands to the thread waiting for it (own_thread.hpp), which does
// it while the pass goes on: building a large result's objects overlaps with making the next of
// them, instead of taking turns with it, and the objects are made on the caller's thread, in its
// heap, as the caller's own would be.
//
// Jobs run one at a time, in the order they came, each with the GIL. The pass still takes the GIL
// itself for short work of its own (reading its next input), through `with_gil`: a job lets it in
// between two pieces of its work (`let_in`), so it never waits for a whole job. The job's thread
// sleeps until the pass has the GIL: with other calls running beside this one, the GIL may go to
// one of their threads first, and a thread spinning meanwhile would take a core from the very
// threads it waits for. A job's failure is kept and raised to the pass at its next hand-over or
// wait; the jobs waiting are dropped. Jobs hold no Python object of their own: they may be
// dropped without the GIL. While no thread serves the queue, a job runs where it is posted.

#include <pybind11/pybind11.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "common/gil.hpp"
#include "common/stop_check.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

class PythonWorkQueue {
 public:
  // At most `max_pending` jobs wait: a hand-over beyond that waits for them, so what waits to be
  // converted stays bounded.
  explicit PythonWorkQueue(size_t max_pending) : max_pending_(max_pending) {}
  PythonWorkQueue(const PythonWorkQueue&) = delete;
  PythonWorkQueue& operator=(const PythonWorkQueue&) = delete;

  // Whether the waiting thread serves the queue (set before the pass starts).
  bool served() const { return served_; }

  // The pass's side, without the GIL. Each raises the failure of an earlier job.
  void post(std::function<void()> job);
  // Returns once every job posted has run.
  void finish();
  // Runs `work` with the GIL, let in by the job running, if any, at its next `let_in`.
  template <class Work>
  decltype(auto) with_gil(Work&& work) {
    wanted_.store(true, std::memory_order_release);
    GilAcquire gil;
    let_in_done();
    return work();
  }

  // A job's side (with the GIL): gives the GIL to the pass when it waits for it, and takes it
  // back once the pass is done.
  void let_in();

  // The waiting thread's side (own_thread.hpp), without the GIL. `serve` runs the jobs as they
  // come, asking `relay` for a stop request between them, until the pass closes the queue: at
  // its end, running the jobs left (`drain`) or dropping them.
  void set_served(bool served) { served_ = served; }
  void serve(StopRelay& relay);
  void close(bool drain);

 private:
  void run(std::function<void()>& job);
  // Waits until the pass, which wanted the GIL, has it (without the GIL).
  void wait_until_let_in();
  // The pass's side, with the GIL it wanted: wakes the job waiting for it to have it.
  void let_in_done();
  void raise_failure() const {
    if (failure_) std::rethrow_exception(failure_);
  }

  const size_t max_pending_;
  bool served_ = false;
  // Whether the pass waits for the GIL: set without `let_in_mutex_`, cleared under it.
  std::atomic<bool> wanted_{false};
  std::mutex let_in_mutex_;
  std::condition_variable let_in_;
  bool waiting_for_let_in_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool running_job_ = false;
  bool closed_ = false;
  bool drain_ = false;
  std::exception_ptr failure_;
};

}  // namespace sorvane::bindings
