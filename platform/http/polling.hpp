#pragma once
// Helpers for clients of remote services that start a job and poll it until it ends, and for
// the texts they send and read.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/http/http_client.hpp"
#include "base/json.hpp"

namespace sorvane::platform::http {

// How the wait for a remote job proceeds: the service's "Retry-After" answer sets the pause
// between polls, bounded by these.
struct PollSettings {
  double default_interval_seconds = 1;
  double max_interval_seconds = 30;
  double max_wait_seconds = 3600;  // a job still running after this is given up
};

// The pause an answer asks for before the next poll ("Retry-After" in seconds, else the
// default), within 0 and the longest pause.
double retry_after_seconds(const Response& response, const PollSettings& settings);

// The clock of one poll loop: between polls, `pause` sleeps what the answer asks for, or raises
// RequestError (Timeout) "<job> did not end within N seconds" when that would pass the longest
// wait counted from the clock's start.
class PollClock {
 public:
  PollClock(const PollSettings& settings, std::string job);
  void pause(const Response& response) const;

 private:
  PollSettings settings_;
  std::string job_;
  std::chrono::steady_clock::time_point started_;
};

// The text member `name` of a JSON object; "" when the value is no object or the member is
// absent or not text.
std::string text_member(const Json& object, const char* name);

}  // namespace sorvane::platform::http
