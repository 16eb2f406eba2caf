/*
 * Sets the pace fields of a request; a missing, zero, negative or NaN window becomes
 * DEFAULT_RATE_WINDOW_SECONDS, so a stored window is positive.
 */
#include "sorvane/downloader/minimum_rate.hpp"

namespace sorvane::downloader {

void require_minimum_rate(platform::http::Request& request, double bytes_per_second,
                          std::optional<double> window_seconds) {
  request.min_bytes_per_second = bytes_per_second;
  request.rate_window_seconds = window_seconds && *window_seconds > 0 ? *window_seconds : DEFAULT_RATE_WINDOW_SECONDS;
}

}  // namespace sorvane::downloader
