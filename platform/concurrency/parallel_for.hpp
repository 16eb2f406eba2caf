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
  if (first_error) std::rethrow_exception(first_error);
}

// Like parallel_for, for jobs in two steps: start(i) runs for one job at a time, in index
// order (job i starts only after job i-1 has started), then finish(i) runs beside the other
// jobs. A worker holds its slot from start to finish, so at most `workers` jobs are between
// the two at once, and the jobs enter their work in index order whatever the scheduling of
// the threads.
template <class Start, class Finish>
void parallel_for_in_order(size_t count, size_t workers, Start&& start, Finish&& finish) {
  if (count == 0) return;
  workers = std::max<size_t>(1, std::min(workers, count));
  size_t next = 0;
  bool failed = false;
  std::mutex order;  // guards next and failed, and lets one start run at a time
  std::exception_ptr first_error;
  auto fail = [&] {
    std::lock_guard<std::mutex> lock(order);
    if (!first_error) first_error = std::current_exception();
    failed = true;
  };
  auto run = [&] {
    while (true) {
      size_t i = 0;
      {
        std::lock_guard<std::mutex> lock(order);
        if (failed || next >= count) return;
        i = next++;
        try {
          start(i);
        } catch (...) {
          if (!first_error) first_error = std::current_exception();
          failed = true;
          return;
        }
      }
      try {
        finish(i);
      } catch (...) {
        fail();
        return;
      }
    }
  };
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
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace sorvane::platform::concurrency
