#pragma once
// Runs independent jobs on a small bounded set of worker threads; results stay in input order
// because each job writes only its own slot.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace sorvane::platform::concurrency {

// The workers a call may use: the hardware's threads, at most `cap`, at least 1.
inline size_t worker_count(size_t jobs, size_t cap = 4) {
  const size_t hardware = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::max<size_t>(1, std::min({jobs, hardware, cap}));
}

// Runs `run` on the caller's thread and on up to `workers - 1` more, and waits for them all.
template <class Run>
void run_on_workers(size_t workers, Run& run) {
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (size_t t = 1; t < workers; ++t) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for: the ones running share the jobs
    }
  }
  run();
  for (auto& thread : threads) thread.join();
}

// Calls job(i) for every i in [0, count), on up to `workers` threads (the caller's thread is
// one of them). The first exception thrown by a job is rethrown after every thread has ended;
// jobs not yet started are skipped once a job has failed.
template <class Job>
void parallel_for(size_t count, size_t workers, Job&& job) {
  if (count == 0) return;
  workers = std::max<size_t>(1, std::min(workers, count));
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_error;
  std::mutex error_mutex;
  auto run = [&] {
    for (size_t i = next.fetch_add(1); i < count && !failed.load(); i = next.fetch_add(1)) {
      try {
        job(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (!first_error) first_error = std::current_exception();
        failed = true;
      }
    }
  };
  run_on_workers(workers, run);
  if (first_error) std::rethrow_exception(first_error);
}

// Like parallel_for, for jobs in two steps: start(i) begins job i, finish(i) completes it. Jobs
// start one at a time and in index order (job i starts only after job i-1 has started), as
// soon as one of the `workers` slots is free: a slot is held from a job's start to the end of
// its finish. Whichever thread holds the turn starts every job a free slot admits at once,
// then each thread finishes a started job. So the jobs enter their work in index order
// whatever the scheduling of the threads, and up to `workers` of them are in it at once.
// After a failure no job starts; the jobs already started are still finished, and the first
// error is rethrown once every thread has ended.
template <class Start, class Finish>
void parallel_for_in_order(size_t count, size_t workers, Start&& start, Finish&& finish) {
  if (count == 0) return;
  workers = std::max<size_t>(1, std::min(workers, count));
  std::mutex turn;  // guards the counters below and lets one thread start jobs at a time
  size_t next_start = 0;   // the next job to start
  size_t next_finish = 0;  // the next started job a thread takes to finish
  size_t in_flight = 0;    // started and not yet finished
  bool failed = false;
  std::exception_ptr first_error;
  auto record = [&] {
    if (!first_error) first_error = std::current_exception();
    failed = true;
  };
  auto run = [&] {
    std::unique_lock<std::mutex> lock(turn);
    while (true) {
      while (!failed && next_start < count && in_flight < workers) {
        const size_t i = next_start++;
        ++in_flight;
        try {
          start(i);
        } catch (...) {
          record();
          next_start = i;  // not started: nobody finishes it
          --in_flight;
        }
      }
      // A thread leaves only when every started job has been taken, so none is left behind.
      if (next_finish >= next_start) return;
      const size_t i = next_finish++;
      lock.unlock();
      try {
        finish(i);
        lock.lock();
      } catch (...) {
        lock.lock();
        record();
      }
      --in_flight;
    }
  };
  run_on_workers(workers, run);
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace sorvane::platform::concurrency
