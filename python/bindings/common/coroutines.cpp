#include "common/coroutines.hpp"

#include <pybind11/eval.h>

namespace sorvane::bindings {

namespace {

// The coroutine functions written in Python, made once.
py::object helper(const char* name) {
  // Never destroyed: the interpreter may be gone by the time static objects are.
  static py::dict& scope = *new py::dict();
  if (!scope.contains("_native_call")) {
    py::exec(R"(
import asyncio

async def _native_call(function):
    return await asyncio.to_thread(function)

async def _chained(start, finish):
    return finish(await start())

async def _bounded_gather(function, arguments, limit):
    semaphore = asyncio.Semaphore(limit)
    failed = False

    async def run(args):
        nonlocal failed
        async with semaphore:
            # A call that gets its turn after another has failed does not begin: the failure
            # ends the run before the waiting calls are cancelled.
            if failed:
                raise asyncio.CancelledError()
            try:
                return await function(*args)
            except BaseException:
                failed = True
                raise

    tasks = [asyncio.ensure_future(run(args)) for args in arguments]
    try:
        return list(await asyncio.gather(*tasks))
    except BaseException:
        for task in tasks:
            task.cancel()
        raise
)",
             scope);
  }
  return scope[name];
}

}  // namespace

py::object native_coroutine(py::cpp_function call) { return helper("_native_call")(std::move(call)); }

py::object chained_coroutine(py::cpp_function start, py::cpp_function finish) {
  return helper("_chained")(std::move(start), std::move(finish));
}

py::object bounded_gather(py::handle function, py::list arguments, long long limit) {
  return helper("_bounded_gather")(function, std::move(arguments), limit);
}

py::object run_coroutine(py::object coroutine) {
  return py::module_::import("sorvane.utils.async_utils").attr("run_async_in_sync")(std::move(coroutine));
}

}  // namespace sorvane::bindings
