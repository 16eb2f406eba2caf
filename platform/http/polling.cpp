/*
 * Paces the polling of a remote job: a loop makes one PollClock, which counts from its
 * construction, and hands it each answer to sleep before the next poll or give up.
 */
#include "platform/http/polling.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace sorvane::platform::http {

double retry_after_seconds(const Response& response, const PollSettings& settings) {
  double seconds = settings.default_interval_seconds;
  if (const std::string* value = response.header("retry-after")) {
    char* end = nullptr;
    const double given = std::strtod(value->c_str(), &end);
    // An HTTP date starts with no number, so end stays put and the default interval holds, as for
    // a negative value.
    if (end != value->c_str() && given >= 0) seconds = given;
  }
  return std::clamp(seconds, 0.0, settings.max_interval_seconds);
}

PollClock::PollClock(const PollSettings& settings, std::string job)
    : settings_(settings), job_(std::move(job)), started_(std::chrono::steady_clock::now()) {}

void PollClock::pause(const Response& response) const {
  const double pause = retry_after_seconds(response, settings_);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // The coming pause counts too: 3590 s waited plus 30 s exceeds 3600, so this throws without
  // sleeping first.
  if (waited + pause > settings_.max_wait_seconds)
    throw RequestError(RequestError::Kind::Timeout, job_ + " did not end within " +
                                                        std::to_string(static_cast<long>(settings_.max_wait_seconds)) +
                                                        " seconds");
  std::this_thread::sleep_for(std::chrono::duration<double>(pause));
}

std::string text_member(const Json& object, const char* name) {
  if (!object.is_object()) return "";
  const auto it = object.find(name);
  // Callers cannot tell a missing member from an empty text.
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace sorvane::platform::http
