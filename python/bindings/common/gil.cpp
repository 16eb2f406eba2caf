#include "common/gil.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace sorvane::bindings {

namespace {

// Set by the exit hook, never cleared.
std::atomic<bool> g_way_closed{false};
// The thread that ran the exit hook, which goes on to finalize. Written before g_way_closed is
// set, read only after it is seen set.
std::thread::id g_finalizing_thread;
// How deep the finalizing thread is in GilRelease scopes opened after the way closed. While it
// is, the way stays open: the thread is inside a call of ours (one made by a later exit hook of
// the host's), whose own threads need the GIL, and finalization cannot begin before it returns.
std::atomic<int> g_finalizing_thread_out{0};
// Threads that looked at the way and are still on their way to the GIL.
std::atomic<int> g_on_the_way{0};

bool on_finalizing_thread() {
  return g_way_closed.load() && std::this_thread::get_id() == g_finalizing_thread;
}

// Whether this thread must not take the GIL: the way is closed, or the interpreter is gone
// without the hook having run. Once finalization has begun it stays closed whatever the
// finalizing thread does: the interpreter would end any other thread that asked.
bool kept_out() {
  if (g_way_closed.load()) {
    if (std::this_thread::get_id() == g_finalizing_thread) return false;
    return g_finalizing_thread_out.load() == 0 || !Py_IsInitialized();
  }
  return !Py_IsInitialized();
}

// Whether this thread holds the GIL. Once the interpreter is finalized, its check answers yes on
// every thread: it is asked first and the interpreter's state read after, so that a finalization
// in between shows.
bool holds_gil() {
  const bool checked = PyGILState_Check() != 0;
  return checked && Py_IsInitialized();
}

// The thread stays here, without the GIL, until the process ends.
[[noreturn]] void stay_until_the_process_ends() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Counts this thread on its way to the GIL for its lifetime. A thread that is kept out never
// leaves the constructor, unless it holds the GIL already (`may_hold_gil`): it then takes nothing.
class OnTheWay {
 public:
  explicit OnTheWay(bool may_hold_gil) {
    g_on_the_way.fetch_add(1);
    if (kept_out() && !(may_hold_gil && holds_gil())) {
      g_on_the_way.fetch_sub(1);
      stay_until_the_process_ends();
    }
  }
  ~OnTheWay() { g_on_the_way.fetch_sub(1); }
  OnTheWay(const OnTheWay&) = delete;
  OnTheWay& operator=(const OnTheWay&) = delete;
};

// On the finalizing thread, with the GIL, once the way is closed: the threads already on their
// way get the GIL first, this thread giving it up until none is left; every thread that comes
// after sees the way closed. (Both sides count first and look second, so none slips through
// unseen.)
void let_through_those_on_the_way() {
  while (g_on_the_way.load() > 0) {
    const py::gil_scoped_release let_them_through;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The exit hook.
void close_the_way() {
  g_finalizing_thread = std::this_thread::get_id();
  g_way_closed.store(true);
  let_through_those_on_the_way();
}

}  // namespace

void watch_interpreter_exit() {
  // `atexit` runs after the host has joined its non-daemon threads, which may still need the GIL,
  // and before finalization begins.
  py::module_::import("atexit").attr("register")(py::cpp_function(&close_the_way));
}

GilRelease::GilRelease() : opens_the_way_(on_finalizing_thread()) {
  if (opens_the_way_) g_finalizing_thread_out.fetch_add(1);
  released_.emplace();
}

GilRelease::~GilRelease() {
  if (opens_the_way_) {
    const bool closes = g_finalizing_thread_out.fetch_sub(1) == 1;
    released_.reset();
    if (closes) let_through_those_on_the_way();
    return;
  }
  const OnTheWay way(false);
  released_.reset();
}

GilAcquire::GilAcquire() {
  const OnTheWay way(true);
  acquired_.emplace();
}

GilAcquire::~GilAcquire() {
  // Held the GIL from construction on. Only the interpreter takes it from a thread behind our back:
  // when it ends a thread that ran Python code here during finalization, by unwinding it. Going on
  // would give up a GIL this thread no longer holds; it stays here instead.
  if (kept_out() && !holds_gil()) stay_until_the_process_ends();
  acquired_.reset();
}

}  // namespace sorvane::bindings
