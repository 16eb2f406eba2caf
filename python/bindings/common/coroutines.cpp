#include "common/coroutines.hpp"

namespace sorvane::bindings {

namespace {

// The coroutine functions are written in Python (sorvane/_coroutines.py): only the interpreter
// can step them.
py::object helper(const char* name) { return py::module_::import("sorvane._coroutines").attr(name); }

}  // namespace

py::object native_coroutine(py::cpp_function call) { return helper("native_call")(std::move(call)); }

py::object chained_coroutine(py::cpp_function start, py::cpp_function finish) {
  return helper("chained")(std::move(start), std::move(finish));
}

py::object bounded_gather(py::handle function, py::list arguments, long long limit) {
  return helper("bounded_gather")(function, std::move(arguments), limit);
}

py::object run_coroutine(py::object coroutine) {
  return py::module_::import("sorvane.utils.async_utils").attr("run_async_in_sync")(std::move(coroutine));
}

}  // namespace sorvane::bindings
