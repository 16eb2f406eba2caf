/*
 * Hands jobs from a native pass to the thread that waits for it, through a bounded deque guarded
 * by `mutex_`. `post` adds a job, `serve` takes it and `run` executes it, with `changed_` waking
 * both sides. A separate handshake, on `wanted_` and `let_in_mutex_`, keeps the job's thread from
 * taking the GIL back before the pass has had it.
 */
#include "common/python_work_queue.hpp"
#include "common/gil.hpp"

#include <chrono>
#include <utility>

#include "base/interruption.hpp"

namespace sorvane::bindings {

void PythonWorkQueue::post(std::function<void()> job) {
  if (!served_) {
    GilAcquire gil;
    job();
    return;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.size() < max_pending_ || failure_; });
  raise_failure();
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

void PythonWorkQueue::finish() {
  std::unique_lock lock(mutex_);
  // An empty deque is not enough: a job is popped before it runs, so `running_job_` must be false
  // too.
  changed_.wait(lock, [&] { return (jobs_.empty() && !running_job_) || failure_; });
  raise_failure();
}

void PythonWorkQueue::wait_until_let_in() {
  if (!wanted_.load(std::memory_order_acquire)) return;
  std::unique_lock lock(let_in_mutex_);
  waiting_for_let_in_ = true;
  // The wait needs nothing of this thread: the pass has the GIL once the threads before it in
  // line let it go.
  let_in_.wait(lock, [&] { return !wanted_.load(std::memory_order_acquire); });
  waiting_for_let_in_ = false;
}

void PythonWorkQueue::let_in_done() {
  bool waiting;
  {
    const std::lock_guard lock(let_in_mutex_);
    // Cleared under the mutex, so the waiter cannot test the flag, miss the notify and then sleep.
    wanted_.store(false, std::memory_order_release);
    waiting = waiting_for_let_in_;
  }
  if (waiting) let_in_.notify_one();
}

void PythonWorkQueue::let_in() {
  if (!wanted_.load(std::memory_order_acquire)) return;
  GilRelease free;
  wait_until_let_in();
}

void PythonWorkQueue::serve(StopRelay& relay) {
  using Clock = std::chrono::steady_clock;
  auto next_ask = Clock::now() + base::STOP_CHECK_INTERVAL;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait_until(lock, next_ask, [&] { return !jobs_.empty() || closed_; });
      if (closed_ && (!drain_ || jobs_.empty())) return;
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
        running_job_ = true;
      }
    }
    if (job) run(job);
    if (Clock::now() >= next_ask) {
      relay.ask();
      next_ask = Clock::now() + base::STOP_CHECK_INTERVAL;
    }
  }
}

void PythonWorkQueue::run(std::function<void()>& job) {
  std::exception_ptr failed;
  try {
    wait_until_let_in();  // the pass's short work first
    const GilAcquire gil;
    job();
  } catch (...) {
    failed = std::current_exception();
  }
  // Destroys what the job captured before `running_job_` turns false, so `finish` cannot return
  // while it is alive.
  job = nullptr;
  const std::lock_guard lock(mutex_);
  running_job_ = false;
  // The first failure is kept and never reset, so each later `finish`, or `post` to a served
  // queue, raises it again.
  if (failed && !failure_) {
    failure_ = failed;
    jobs_.clear();
  }
  changed_.notify_all();
}

void PythonWorkQueue::close(bool drain) {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  drain_ = drain && !failure_;
  changed_.notify_all();
}

}  // namespace sorvane::bindings
