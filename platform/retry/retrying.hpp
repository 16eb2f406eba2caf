#pragma once
// A retry executor: runs a function until it returns, repeating failed attempts that the retry
// test accepts, up to an attempt limit, with a wait between attempts. The last attempt's
// exception leaves unchanged (never wrapped). The sleep is injectable so tests need not wait.

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "base/errors.hpp"

namespace sorvane::platform::retry {

// The text of an exception for log lines and messages: what() of a standard exception,
// "unknown error" for anything else, "None" for no exception at all.
std::string error_text(const std::exception_ptr& error);

// What the before-sleep hook learns about the attempt that just failed.
struct RetryState {
  int attempt_number = 0;  // counted from 1
  double sleep = 0;        // planned wait before the next attempt, seconds
  std::exception_ptr error;
};

// Wait rules: `attempt_number` is the number of the attempt that failed (from 1).
// multiplier * 2^(n-1), capped at `max` (and never below 0).
double exponential_wait(int attempt_number, double multiplier, double max);
// initial * 2^(n-1) plus a uniform random jitter in [0, jitter), capped at `max`.
double exponential_jitter_wait(int attempt_number, double initial, double max, double jitter = 1.0);

struct RetryPolicy {
  int max_attempts = 1;  // stop after this many attempts (at least one is always made)
  std::function<double(int attempt_number)> wait;
  std::function<bool(const std::exception_ptr&)> retry;  // absent: nothing is repeated
  std::function<void(const RetryState&)> before_sleep;
  std::function<void(double seconds)> sleep;  // absent: the calling thread sleeps
};

class Retrying {
 public:
  explicit Retrying(RetryPolicy policy) : policy_(std::move(policy)) {}
  const RetryPolicy& policy() const { return policy_; }

  template <class F>
  auto operator()(F&& function) const -> decltype(function()) {
    for (int attempt = 1;; ++attempt) {
      try {
        return function();
      } catch (const Interruption&) {
        throw;  // the user asked to stop: never an attempt to repeat
      } catch (...) {
        std::exception_ptr error = std::current_exception();
        if (!should_repeat(attempt, error)) throw;
      }
    }
  }

 private:
  // Decides after a failed attempt; when repeating, runs the hook and waits first.
  bool should_repeat(int attempt_number, const std::exception_ptr& error) const;
  RetryPolicy policy_;
};

}  // namespace sorvane::platform::retry
