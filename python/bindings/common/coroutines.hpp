#pragma once

#include <pybind11/pybind11.h>

namespace sorvane::bindings {

namespace py = pybind11;

// A coroutine that runs a blocking native call in a worker thread, so that native services
// offer the same awaitable operations as Python ones.
py::object native_coroutine(py::cpp_function call);

// A coroutine that awaits `start()` (an awaitable) and returns `finish(its result)`: a native
// operation whose middle step is another object's coroutine, awaited on the caller's loop.
py::object chained_coroutine(py::cpp_function start, py::cpp_function finish);

// A coroutine that awaits `function(*arguments)` for every tuple of `arguments`, at most
// `limit` at once, and returns the results as a list in the order of `arguments`. The calls
// acquire the limit in list order; the first failure cancels the calls still waiting or
// running and is raised.
py::object bounded_gather(py::handle function, py::list arguments, long long limit);

// Runs a coroutine to completion from blocking code through the host's runner (a fresh loop,
// on a worker thread when this thread already runs one). Needs the GIL.
py::object run_coroutine(py::object coroutine);

}  // namespace sorvane::bindings
