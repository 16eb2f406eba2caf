/*
 * Drives the retry runner through a policy whose sleep and hook only record what they are given,
 * so the tests take no real time and can compare exact delays. The two vectors belong to each test
 * and are captured by reference, so they must outlive the Retrying that uses the policy.
 */
#include "platform/retry/retrying.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace sorvane::platform::retry {
namespace {

struct Transient : std::runtime_error {
  using std::runtime_error::runtime_error;
};

RetryPolicy policy_with(int attempts, std::vector<double>& slept, std::vector<int>& hooked) {
  RetryPolicy policy;
  policy.max_attempts = attempts;
  policy.wait = [](int n) { return exponential_wait(n, 0.5, 1.5); };
  // An exception_ptr can be examined by type only by rethrowing it. The catch-all turns other
  // errors into a plain false instead of letting them escape the predicate.
  policy.retry = [](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const Transient&) {
      return true;
    } catch (...) {
      return false;
    }
  };
  policy.before_sleep = [&hooked](const RetryState& state) { hooked.push_back(state.attempt_number); };
  policy.sleep = [&slept](double seconds) { slept.push_back(seconds); };
  return policy;
}

TEST(Retrying, RepeatsTransientFailuresWithCappedWaitsThenRethrowsTheLast) {
  std::vector<double> slept;
  std::vector<int> hooked;
  Retrying retrying(policy_with(4, slept, hooked));
  int calls = 0;
  try {
    retrying([&]() -> int { throw Transient("attempt " + std::to_string(++calls)); });
    FAIL();
  } catch (const Transient& error) {
    EXPECT_STREQ(error.what(), "attempt 4");
  }
  EXPECT_EQ(calls, 4);
  // Four attempts leave three gaps. The waits double from 0.5, and the third would be 2.0 but is
  // capped at 1.5; the last failure triggers neither a wait nor a hook.
  EXPECT_EQ(slept, (std::vector<double>{0.5, 1.0, 1.5}));
  EXPECT_EQ(hooked, (std::vector<int>{1, 2, 3}));
}

TEST(Retrying, OtherFailuresAndResultsEndTheRunAtOnce) {
  std::vector<double> slept;
  std::vector<int> hooked;
  Retrying retrying(policy_with(5, slept, hooked));
  int calls = 0;
  EXPECT_THROW(retrying([&]() -> int {
    ++calls;
    throw std::logic_error("no");
  }),
               std::logic_error);
  EXPECT_EQ(calls, 1);
  calls = 0;
  EXPECT_EQ(retrying([&] { return ++calls < 3 ? throw Transient("t"), 0 : 7; }), 7);
  EXPECT_EQ(calls, 3);
  // The vector is not cleared between the two runs, so {1, 2} also shows that the logic_error run
  // called no hook and that numbering restarts at 1.
  EXPECT_EQ(hooked, (std::vector<int>{1, 2}));
}

TEST(RetryWaits, ExponentialAndJitteredStayInBounds) {
  const double expected[] = {0.25, 0.5, 1, 2, 2};
  for (int n = 1; n <= 5; ++n) EXPECT_DOUBLE_EQ(exponential_wait(n, 0.25, 2), expected[n - 1]);
  EXPECT_DOUBLE_EQ(exponential_wait(5000, 1, 3), 3);  // no overflow past the cap
  for (int n = 1; n <= 6; ++n) {
    const double wait = exponential_jitter_wait(n, 0.1, 1.0, 0.1);
    // The lower bound is the wait without jitter: n = 4 gives 0.8, while n = 5 gives 1.6, cut to
    // 1.0, so from there on the wait must be exactly 1.0.
    const double floor = std::min(1.0, 0.1 * (1 << (n - 1)));
    EXPECT_GE(wait, floor);
    EXPECT_LE(wait, 1.0);
  }
}

}  // namespace
}  // namespace sorvane::platform::retry
