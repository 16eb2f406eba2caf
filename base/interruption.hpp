#pragma once
// Long native work stops when the host running the library asks it to (the user's Ctrl-C in an
// interpreter): its loops poll, the host is asked on the working thread at most every
// STOP_CHECK_INTERVAL, and a stop leaves the loop as the host's Interruption (errors.hpp), which
// unwinds the call and frees what it built on the way.

#include <chrono>

namespace sorvane::base {

// The host's side, installed once when the host loads the library: returns when the host has
// not asked the running call to stop, throws the host's Interruption when it has. Called on the
// thread doing the work, with no lock of the host's held by the core.
using StopCheck = void (*)();
void set_stop_check(StopCheck check) noexcept;

// How often at most a thread asks the host: a request to stop is answered within about this long
// of the loop's last poll, and the host is never asked more often.
inline constexpr std::chrono::milliseconds STOP_CHECK_INTERVAL{50};

// For loops of many short steps (a line, an element, a character run): counts the calls and
// looks at the clock once every STOP_POLL_STRIDE of them.
inline constexpr unsigned STOP_POLL_STRIDE = 64;
void poll_stop();

// For loops of few long steps (a page, a sheet, a part of a file): looks at the clock every call.
void check_stop();

}  // namespace sorvane::base
