/*
 * Drives a host operation to its end by one of three routes, which differ in the event loop that
 * runs the coroutine. Two of them make the coroutine before they look at a loop, so where it may
 * be left unawaited they hand it to close_quietly.
 */
#include "indexer/host_coroutines.hpp"

#include <utility>

#include "common/errors.hpp"
#include "platform_stores.hpp"

namespace sorvane::bindings {

namespace {

// Awaitables such as futures may have no close. A Python error from closing is dropped, so it
// cannot replace the error the caller is about to raise.
void close_quietly(py::handle coroutine) {
  if (!py::hasattr(coroutine, "close")) return;
  try {
    coroutine.attr("close")();
  } catch (py::error_already_set&) {
  }
}

}  // namespace

py::object run_on_thread_loop(py::handle operation, py::tuple args) {
  return call_host([&] {
    py::object coroutine = operation(*args);
    try {
      py::object loop =
          py::module_::import("sorvane.platform.graph_store").attr("always_get_an_event_loop")();
      if (loop.attr("is_running")().cast<bool>())
        return py::module_::import("sorvane.utils.async_utils").attr("run_async_in_sync")(coroutine);
      return loop.attr("run_until_complete")(coroutine);
    } catch (...) {
      close_quietly(coroutine);
      throw;
    }
  });
}

py::object run_blocking(py::handle operation, py::tuple args, py::dict kwargs) {
  return call_host([&] { return run_sync(operation, std::move(args), std::move(kwargs)); });
}

py::object run_on_own_loop(py::handle operation, py::tuple args, py::dict kwargs) {
  return call_host([&] {
    py::object coroutine = operation(*args, **kwargs);
    py::module_ asyncio = py::module_::import("asyncio");
    // _get_running_loop answers None where get_running_loop would raise, so no catch is needed.
    if (!asyncio.attr("_get_running_loop")().is_none()) {
      close_quietly(coroutine);
      PyErr_SetString(PyExc_RuntimeError, "Cannot run the event loop while another loop is running");
      throw py::error_already_set();
    }
    py::object loop = asyncio.attr("new_event_loop")();
    try {
      // Without the loop argument, ensure_future would look for the thread's current loop instead
      // of the new one.
      py::object answer = loop.attr("run_until_complete")(asyncio.attr("ensure_future")(coroutine, py::arg("loop") = loop));
      loop.attr("close")();
      return answer;
    } catch (...) {
      loop.attr("close")();
      throw;
    }
  });
}

}  // namespace sorvane::bindings
