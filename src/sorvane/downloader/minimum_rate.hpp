#pragma once
// The pace a download must keep. Once the answer's head is in, every span of a window's length
// must bring at least the minimum rate times that length in bytes: a server that trickles a
// byte now and then, never silent for long, cannot hold a download for ever, while a slow real
// transfer goes on. The HTTP client measures the windows (platform/http/http_client.hpp).

#include <optional>

#include "platform/http/http_client.hpp"

namespace sorvane::downloader {

inline constexpr double DEFAULT_MIN_BYTES_PER_SECOND = 1024;
// The window when the caller set no time-out to measure over.
inline constexpr double DEFAULT_RATE_WINDOW_SECONDS = 300;

// Asks `request` to keep up `bytes_per_second` (0: no minimum), measured over windows of the
// caller's time-out, or of DEFAULT_RATE_WINDOW_SECONDS without one.
void require_minimum_rate(platform::http::Request& request, double bytes_per_second,
                          std::optional<double> window_seconds);

}  // namespace sorvane::downloader
