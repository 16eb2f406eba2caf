#pragma once
// Shared by the bindings of the data generators (the main extension and the optional groups):
// the trampoline that lets a Python class implement the contract, and the call of a native
// generator from Python.

#include <pybind11/pybind11.h>

#include <optional>
#include <type_traits>
#include <utility>

#include "common/contract_steps.hpp"
#include "common/errors.hpp"
#include "common/file_id.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/python_truth.hpp"
#include "common/parser_binding.hpp"
#include "sorvane/data_generator/base_data_generator.hpp"

namespace sorvane::bindings {

// Calls `generate(elements, **options)` (the bound method given), with the options made from
// their JSON form. Needs the GIL.
inline py::object call_python_generate(const py::function& generate, const Json& elements, const Json& options) {
  return generate(to_python(elements), **python_options(options));
}

// A subclass's own generate answers a list of its own (never "the caller's list itself").
inline std::optional<Json> generated_answer(const StepResult& answer) { return element_list_answer(answer); }

// A replaced coroutine step's answer as its caller awaits it: anything that is no awaitable is
// refused naming the step, before it is awaited.
inline py::object awaitable_answer(py::object answer, const char* step) {
  if (!truth_of(py::module_::import("inspect").attr("isawaitable")(answer)))
    StepResult(std::move(answer), step).refuse("coroutine");
  return answer;
}

// A replaced coroutine step as a gather calls it, once per element: each answer checked as above.
inline py::function awaiting_step(py::function step, const char* name) {
  return py::cpp_function([step, name](py::args args) { return awaitable_answer(step(*args), name); });
}

// A subclass's own generate is called as the step `generate`; the base's does nothing.
template <class Base>
class PyDataGenerator : public Base {
 public:
  using Base::Base;

  std::optional<Json> generate(const Json& elements, const Json& options) override {
    if constexpr (std::is_abstract_v<Base>) return Json(nullptr);
    else return Base::generate(elements, options);
  }
};

// Binds the contract's `generate` of the Python class `cls` to a subclass's own.
inline void bind_generate_step(py::handle cls) {
  bind_contract_step<&data_generator::BaseDataGenerator::generate, &call_python_generate, &generated_answer>(cls);
}

// `generate(elements, **options)` of a native generator: `run(elements_json, options_json)`
// runs without the GIL; a result of std::nullopt hands the caller's own list object back. A
// generator that names its chunks after the option `file_id` has it cross as a file id
// (common/file_id.hpp), so that a tuple names them as the caller wrote it.
enum class FileIdOption { kPlain, kNamesChunks };

template <class Run>
py::object run_generate(py::object elements, const py::kwargs& kwargs, Run&& run,
                        FileIdOption file_id_option = FileIdOption::kPlain) {
  HeldObjects held;
  py::dict options;
  for (auto [key, value] : kwargs) options[key] = value;
  Json elements_json = to_json(elements);
  Json options_json = parser_options_to_json(options);
  if (file_id_option == FileIdOption::kNamesChunks && options.contains("file_id"))
    options_json["file_id"] = file_id_to_json(options["file_id"]);
  std::optional<Json> result;
  {
    GilRelease release;
    result = run(elements_json, options_json);
  }
  if (!result) return elements;
  LargeResultScope large_result;
  return to_python(*result);
}

}  // namespace sorvane::bindings
