#pragma once
// The local wall-clock time as element metadata records when a source was loaded.

#include <string>

namespace sorvane::base {

// "YYYY-MM-DD HH:MM:SS" in the machine's time zone, to the second.
std::string local_time_stamp();

}  // namespace sorvane::base
