#pragma once
// Giving the GIL up and taking it back, also on threads that are still inside a call of ours when
// the host's main thread returns and the interpreter finalizes.
//
// From the moment finalization begins, the interpreter ends any other thread that asks for the GIL
// by unwinding it (pthread_exit); the unwinding meets destructors that may not throw (the one that
// asked for the GIL back among them) and aborts the process. A thread of ours that asks after
// finalization ended finds the interpreter's locks freed and crashes. Either way the host dies at
// exit instead of exiting with its own status.
//
// So every thread of ours takes the GIL through these two classes only. An exit hook, run by the
// host before it finalizes, closes the way to the GIL for every thread but the one finalizing, and
// first lets through the threads already on their way, so that none is still waiting for the GIL
// when finalization begins. A thread that comes later never takes the GIL again: it stays where it
// is, without the GIL and holding nothing of the interpreter's, until the process ends. Threads
// that hold the GIL, and the finalizing thread, go on as before; while the finalizing thread waits
// inside a call of ours (made by a later exit hook), the way is open for that call's threads.

#include <pybind11/pybind11.h>

#include <optional>

namespace sorvane::bindings {

namespace py = pybind11;

// Registers the exit hook; called when an extension module is imported (each module built from
// these sources keeps a way of its own).
void watch_interpreter_exit();

// In place of py::gil_scoped_release: gives the GIL up for its lifetime.
class GilRelease {
 public:
  GilRelease();
  ~GilRelease();
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  // Whether this is the finalizing thread, which opens the way to the GIL while it is out.
  const bool opens_the_way_;
  std::optional<py::gil_scoped_release> released_;
};

// In place of py::gil_scoped_acquire: holds the GIL for its lifetime, on any thread (one that
// holds it already takes nothing).
class GilAcquire {
 public:
  GilAcquire();
  ~GilAcquire();
  GilAcquire(const GilAcquire&) = delete;
  GilAcquire& operator=(const GilAcquire&) = delete;

 private:
  std::optional<py::gil_scoped_acquire> acquired_;
};

}  // namespace sorvane::bindings
