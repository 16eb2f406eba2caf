/*
 * Computes the waits between attempts and decides whether a failed attempt is repeated.
 * should_repeat asks the retry test, then the attempt limit, and on a yes calls the hook and
 * sleeps before it returns, so the caller can start the next attempt at once.
 */
#include "platform/retry/retrying.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace sorvane::platform::retry {

double exponential_wait(int attempt_number, double multiplier, double max) {
  const double grown = multiplier * std::pow(2.0, std::max(0, attempt_number - 1));
  // For large attempt numbers the power grows past what a double holds; the cap is returned then.
  if (!std::isfinite(grown)) return std::max(0.0, max);
  return std::clamp(grown, 0.0, std::max(0.0, max));
}

double exponential_jitter_wait(int attempt_number, double initial, double max, double jitter) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_real_distribution<double> spread(0.0, std::max(0.0, jitter));
  // Jitter is added before the cap, so the result stays within max.
  const double grown = initial * std::pow(2.0, std::max(0, attempt_number - 1)) + spread(generator);
  if (!std::isfinite(grown)) return std::max(0.0, max);
  return std::clamp(grown, 0.0, std::max(0.0, max));
}

std::string error_text(const std::exception_ptr& error) {
  if (!error) return "None";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

bool Retrying::should_repeat(int attempt_number, const std::exception_ptr& error) const {
  if (!policy_.retry || !policy_.retry(error)) return false;
  // With a limit of 3, failures 1 and 2 are repeated and failure 3 is not.
  if (attempt_number >= std::max(1, policy_.max_attempts)) return false;
  RetryState state;
  state.attempt_number = attempt_number;
  state.sleep = policy_.wait ? policy_.wait(attempt_number) : 0.0;
  state.error = error;
  if (policy_.before_sleep) policy_.before_sleep(state);
  if (state.sleep > 0) {
    if (policy_.sleep) policy_.sleep(state.sleep);
    else std::this_thread::sleep_for(std::chrono::duration<double>(state.sleep));
  }
  return true;
}

}  // namespace sorvane::platform::retry
