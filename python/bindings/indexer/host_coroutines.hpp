#pragma once
// The ways the graph indexers wait for a store's operation, which may answer a coroutine. Each
// runs the operation to completion with the GIL held and raises its Python error as a
// HostCallError (an interruption as Interruption), so core code reports it by its text.

#include <pybind11/pybind11.h>

namespace sorvane::bindings {

namespace py = pybind11;

// On the loop the event-loop helper gives this thread; a thread already running that loop
// cannot block on it, so there the coroutine runs on a fresh loop in a worker thread. An error
// obtaining the loop closes the coroutine so it is not left unawaited.
py::object run_on_thread_loop(py::handle operation, py::tuple args);

// Through the platform's blocking runner, with keyword arguments.
py::object run_blocking(py::handle operation, py::tuple args, py::dict kwargs);

// On an event loop of its own, closed afterwards; refused (RuntimeError) on a thread that is
// already running a loop.
py::object run_on_own_loop(py::handle operation, py::tuple args, py::dict kwargs);

}  // namespace sorvane::bindings
