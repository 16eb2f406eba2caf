#pragma once
// The Python host of the core's replaceable steps: a step is replaced when the Python class of
// the object (a subclass of the native class) defines the step's method.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/bound_call.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/python_override.hpp"
#include "common/python_truth.hpp"
#include "sorvane/common/host_overrides.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// The Python name of a bound class ("Attachment"); "another type" for a type Python has no class for.
template <class T>
std::string step_class_name() {
  try {
    return py::str(py::type::handle_of<std::remove_cv_t<T>>().attr("__name__")).cast<std::string>();
  } catch (const std::runtime_error&) {
    return "another type";
  }
}

// How Python names the values of C++ type T, for a refusal ("int", "dict[str, int]").
template <class T>
struct StepValueName {
  static std::string of() {
    if constexpr (std::is_same_v<T, bool>) return "bool";
    else if constexpr (std::is_integral_v<T>) return "int";
    else if constexpr (std::is_floating_point_v<T>) return "float";
    else if constexpr (std::is_same_v<T, std::string>) return "str";
    else return step_class_name<T>();
  }
  // The name of the value in `value` that does not convert (the value itself for a scalar).
  static std::string offending(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }
};
template <class T>
struct StepValueName<std::vector<T>> {
  static std::string of() { return "list[" + StepValueName<T>::of() + "]"; }
  static std::string offending(py::handle value) {
    if (!py::isinstance<py::list>(value)) return Py_TYPE(value.ptr())->tp_name;
    for (py::handle item : value)
      if (!converts(item)) return "list[" + StepValueName<T>::offending(item) + "]";
    return "list";
  }
  static bool converts(py::handle item) {
    try {
      native_value<T>(item);
      return true;
    } catch (const py::cast_error&) {
      return false;
    } catch (const py::reference_cast_error&) {  // None where a bound class is expected
      return false;
    }
  }
};
template <class K, class V>
struct StepValueName<std::map<K, V>> {
  static std::string of() { return "dict[" + StepValueName<K>::of() + ", " + StepValueName<V>::of() + "]"; }
  static std::string offending(py::handle value) {
    if (!py::isinstance<py::dict>(value)) return Py_TYPE(value.ptr())->tp_name;
    for (auto [key, item] : py::reinterpret_borrow<py::dict>(value))
      if (!StepValueName<std::vector<K>>::converts(key) || !StepValueName<std::vector<V>>::converts(item))
        return "dict[" + StepValueName<K>::offending(key) + ", " + StepValueName<V>::offending(item) + "]";
    return "dict";
  }
};
template <class T>
struct StepValueName<std::optional<T>> {
  static std::string of() { return StepValueName<T>::of() + " or None"; }
  static std::string offending(py::handle value) { return StepValueName<T>::offending(value); }
};

// What a replacement gave back: converted to what the step gives the core, a value of another
// type is refused naming the step and the value's type; the caller's arguments are not blamed.
class StepResult : public py::object {
 public:
  StepResult(py::object value, const char* step) : py::object(std::move(value)), step_(step) {}

  template <class T>
  T cast() const {
    try {
      return native_value<T>(*this);
    } catch (const py::cast_error&) {
      refuse_as<T>();
    } catch (const py::reference_cast_error&) {  // None where a bound class is expected
      refuse_as<T>();
    }
  }

  // The step whose answer this is.
  const char* step() const { return step_; }

  // Refuses the value, which does not convert to T.
  template <class T>
  [[noreturn]] void refuse_as() const {
    refuse(StepValueName<T>::offending(*this), StepValueName<T>::of());
  }
  // Refuses the value, which is not of the `expected` type.
  [[noreturn]] void refuse(const std::string& expected) const { refuse(Py_TYPE(ptr())->tp_name, expected); }
  // The same, the value's type written as `returned` ("list[int]" for a list holding an int).
  [[noreturn]] void refuse(const std::string& returned, const std::string& expected) const {
    throw TypeError(std::string(step_) + " returned " + returned + ", expected " + expected);
  }

 private:
  const char* step_;
};

// The Python method replacing a step; calling it gives a StepResult.
class StepMethod : public py::function {
 public:
  StepMethod(py::function method, const char* name) : py::function(std::move(method)), name_(name) {}

  template <class... Args>
  StepResult operator()(Args&&... args) const {
    return StepResult(py::function::operator()(std::forward<Args>(args)...), name_);
  }
  const char* name() const { return name_; }

 private:
  const char* name_;
};

// How a value of a step's C++ signature travels: an argument to Python, a result back from the
// replacement's answer (a value of another type refused naming the step through StepResult).
template <class T>
struct StepValue {
  static py::object to_python(const T& value) { return py::cast(value); }
  static T from_python(const StepResult& result) { return result.cast<T>(); }
};
// A truth value as Python's own code tests a predicate's answer: by its truth.
template <>
struct StepValue<bool> {
  static py::object to_python(bool value) { return py::bool_(value); }
  static bool from_python(const StepResult& result) {
    return truth_of(result);
  }
};
// Text as Python's str, bytes that are not UTF-8 kept as the host keeps them in names.
template <>
struct StepValue<std::string> {
  static py::object to_python(const std::string& value) { return utf8_to_text(value); }
  static std::string from_python(const StepResult& result) {
    if (!PyUnicode_Check(result.ptr())) result.refuse("str");
    return text_to_utf8(result);
  }
};
// Open values (element lists, records, options) as Python's own lists and dicts.
template <>
struct StepValue<Json> {
  static py::object to_python(const Json& value) { return bindings::to_python(value); }
  static Json from_python(const StepResult& result) {
    try {
      return to_json(result);
    } catch (const py::type_error& error) {
      // The conversion's refusal names the value's type.
      throw TypeError(std::string(result.step()) + ": " + error.what());
    }
  }
};

// The Python object behind `self` as the host of its steps: the look-up and the call of a
// replacement take the GIL, and a Python error of the replacement turns into the core's.
template <class Base>
class PythonOverrides final : public common::HostOverrides<StepMethod> {
 public:
  explicit PythonOverrides(const Base* self) : self_(self) {}

  bool run_if_replaced(const char* name, Run run) const override {
    GilAcquire gil;
    py::function override = replacement_of(self_, name);
    if (!override) return false;
    StepMethod method(std::move(override), name);
    call_python([&] { run(method); });
    return true;
  }

 private:
  const Base* self_;
};

// The steps of one native object that its Python subclass may replace, named by `Step`.
template <class Step>
class PythonSteps {
 public:
  // The Python method of `step`.
  static const char* name(Step step) { return common::ReplaceableSteps<Step>::kNames[step]; }

  // `python(override)` with the GIL when the Python class of `self` replaces `step`, otherwise
  // `native()` (without the GIL once the step was found not replaced).
  template <class Base, class Python, class Native>
  auto call(const Base* self, Step step, Python&& python, Native&& native) -> decltype(native()) {
    return steps_.call(PythonOverrides<Base>(self), step, std::forward<Python>(python), std::forward<Native>(native));
  }

  // The step `S` as a trampoline runs it: when the Python class of `self` replaces it, the
  // replacement is called with `args` converted to Python and its answer converted back to the
  // step's result type; otherwise `native()` runs, without the GIL.
  template <Step S, class Base, class Native, class... Args>
  auto call(const Base* self, Native&& native, const Args&... args) -> decltype(native()) {
    using Result = decltype(native());
    return call(
        self, S,
        [&](StepMethod& method) -> Result {
          StepResult answer = method(StepValue<Args>::to_python(args)...);
          if constexpr (!std::is_void_v<Result>) return StepValue<Result>::from_python(answer);
        },
        std::forward<Native>(native));
  }

  // Whether the Python class of `self` replaces `step`.
  template <class Base>
  bool replaced(const Base* self, Step step) {
    return steps_.replaced(PythonOverrides<Base>(self), step);
  }

 private:
  common::ReplaceableSteps<Step> steps_;
};

// The method `name` of an interface that Python subclasses implement and only native callers
// outside the library call (no operation of ours runs it), called with `args` on the Python
// object behind `self`: found as a replaced step is, its error the core's. Empty when the class
// gives no such method. Needs the GIL.
template <class Base, class... Args>
std::optional<StepResult> call_implementation(const Base* self, const char* name, Args&&... args) {
  std::optional<StepResult> result;
  PythonOverrides<Base>(self).run_if_replaced(
      name, [&](StepMethod& method) { result.emplace(method(std::forward<Args>(args)...)); });
  return result;
}

// Records that the Python class `cls` has the replaceable steps `names`.
void record_replaceable_steps(py::handle cls, std::vector<std::string> names);

// Records the steps declared by `Step` as those of `cls`, in the enum's order.
template <class Step>
void declare_replaceable_steps(py::handle cls) {
  std::vector<std::string> names;
  for (std::size_t step = 0; step < static_cast<std::size_t>(Step::kCount); ++step)
    names.emplace_back(common::ReplaceableSteps<Step>::kNames[static_cast<Step>(step)]);
  record_replaceable_steps(cls, std::move(names));
}

// {class name: [step names]} of every class recorded, for the extension's own tests.
py::dict replaceable_steps();

}  // namespace sorvane::bindings
