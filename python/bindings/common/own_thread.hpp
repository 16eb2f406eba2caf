#pragma once
// Native work run on a thread of its own while the caller waits, so that what it allocates comes
// from a heap of its own.
//
// The C library gives the main thread the heap that everything else the process made before
// also lives in: a caller that parsed a large JSON input there has left thousands of small holes
// spread over it. Work with many short-lived blocks then gets them from those holes, all over a
// heap that grows with the input, and slows more than in proportion to it (chunking 50 MB took
// 2.3-2.6 times as long as 25 MB on the main thread, 1.8-2.0 times on a thread of its own). A new
// thread allocates from an arena of its own, which starts without holes.

#include <pybind11/pybind11.h>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "common/gil.hpp"
#include "common/held_objects.hpp"
#include "common/python_work_queue.hpp"
#include "common/stop_check.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// Runs `work` on a new thread and waits for it; its exception, if any, is thrown here. Called
// without the GIL. `work` may take the GIL (GilAcquire): the thread keeps one Python
// thread state for the whole run instead of making one each time. When the system starts no
// thread, `work` runs here: only slower. A signal for the caller stops the work as it would stop
// the caller (StopRelay). With a `queue`, the waiting thread does the Python work the thread
// hands it (python_work_queue.hpp) while it waits.
template <class Work>
void run_on_own_thread(Work&& work, PythonWorkQueue* queue = nullptr) {
  std::exception_ptr failure;
  std::thread thread;
  // Values of the caller's objects that the work converts are held in the caller's scope.
  const HeldObjects::Lent held;
  StopRelay relay;
  if (queue) queue->set_served(true);
  try {
    thread = std::thread([&] {
      try {
        const HeldObjects::Borrowed borrowed(held);
        const StopRelay::Worker answering(relay);
        GilAcquire thread_state;
        GilRelease free;
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      if (queue) queue->close(!failure);
      relay.finish();
    });
  } catch (const std::system_error&) {
    if (queue) queue->set_served(false);
    work();
    return;
  }
  if (queue) queue->serve(relay);
  relay.wait();
  thread.join();
  if (relay.interruption()) std::rethrow_exception(relay.interruption());
  if (failure) std::rethrow_exception(failure);
}

}  // namespace sorvane::bindings
