/*
 * Formats the current second through localtime_r, which fills the caller's own struct rather than
 * shared static storage.
 */
#include "base/local_time.hpp"

#include <ctime>

namespace sorvane::base {

std::string local_time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return stamp;
}

}  // namespace sorvane::base
