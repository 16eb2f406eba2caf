/*
 * Checks a parallel loop that splits each job in two: a start function, called one at a time in
 * index order, and a finish function, which may run on several workers at once. The tests record
 * the starts and count the jobs between the two calls, which may never exceed the number of
 * workers. They also cover an exception from either function and a run with no jobs.
 */
#include "platform/concurrency/parallel_for.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sorvane::platform::concurrency {
namespace {

TEST(ParallelForInOrder, StartsInIndexOrderAndBoundsTheJobsInFlight) {
  for (const size_t workers : {1, 3, 8}) {
    constexpr size_t kJobs = 200;
    std::vector<size_t> started;  // written by start only, which runs one at a time
    // Each job touches only its own element, so the finish calls need no lock.
    std::vector<int> finished(kJobs, 0);
    std::atomic<int> in_flight{0};
    std::atomic<int> most{0};
    parallel_for_in_order(
        kJobs, workers,
        [&](size_t i) {
          started.push_back(i);
          const int now = ++in_flight;
          // Raises `most` to `now` unless it is already as high. A failed exchange reloads `seen`,
          // so with `now` at 3 the loop retries while another thread has stored 2 and gives up
          // once it has stored 3.
          for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
          }
        },
        [&](size_t i) {
          // Yielding gives other jobs a chance to overlap with this one before the count drops.
          std::this_thread::yield();
          ++finished[i];
          --in_flight;
        });
    std::vector<size_t> expected(kJobs);
    std::iota(expected.begin(), expected.end(), size_t{0});
    EXPECT_EQ(started, expected) << workers;
    EXPECT_EQ(std::accumulate(finished.begin(), finished.end(), 0), static_cast<int>(kJobs));
    // Only an upper bound is checked, since scheduling may never bring all workers in flight
    // together.
    EXPECT_LE(most.load(), static_cast<int>(workers));
  }
}

TEST(ParallelForInOrder, TheFirstErrorEndsTheRunAndStopsLaterStarts) {
  std::vector<size_t> started;
  const auto run = [&](bool fail_in_start) {
    started.clear();
    parallel_for_in_order(
        100, 4,
        [&](size_t i) {
          // Recorded before the throw, so the failing start is counted too: indexes 0 to 10 make
          // 11.
          started.push_back(i);
          if (fail_in_start && i == 10) throw std::runtime_error("start 10");
        },
        [&](size_t i) {
          if (!fail_in_start && i == 10) throw std::runtime_error("finish 10");
        });
  };
  for (const bool in_start : {true, false}) {
    try {
      run(in_start);
      FAIL() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), in_start ? "start 10" : "finish 10");
    }
    // A failed start stops the starts at once; a failed finish lets the jobs in flight end.
    if (in_start) {
      // After a failed finish the number of starts depends on timing, so it is checked only for a
      // failed start.
      EXPECT_EQ(started.size(), 11u);
    }
  }
}

TEST(ParallelForInOrder, NoJobsNoCalls) {
  int calls = 0;
  parallel_for_in_order(0, 4, [&](size_t) { ++calls; }, [&](size_t) { ++calls; });
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace sorvane::platform::concurrency
