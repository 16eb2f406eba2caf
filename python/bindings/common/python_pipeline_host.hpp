#pragma once
// The Python side of the core's pipelines (model/element_list.hpp, model/pipeline_member.hpp):
// a Python object as the host's element list, the conversion of native results into Python
// values, and the result a pipeline call hands back. The core runs a pipeline without the GIL
// and comes here for each of these, so each takes the GIL itself; all of them run on the
// calling thread, inside the call's HeldObjects scope.

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <utility>

#include "common/gil.hpp"
#include "common/held_objects.hpp"
#include "common/json_conversion.hpp"
#include "base/json.hpp"
#include "base/json_values.hpp"
#include "sorvane/model/element_list.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// Whatever the caller or a Python member handed over, unconverted.
class PythonHostList : public model::HostElementList {
 public:
  explicit PythonHostList(py::object value) : value_(std::move(value)) {}
  ~PythonHostList() override {
    GilAcquire gil;
    value_ = py::object();
  }
  PythonHostList(const PythonHostList&) = delete;
  PythonHostList& operator=(const PythonHostList&) = delete;

  Json read() const override {
    GilAcquire gil;
    return to_json(value_);
  }
  Json reference() const override {
    GilAcquire gil;
    if (std::optional<Json> handle = HeldObjects::hold(value_)) return std::move(*handle);
    return to_json(value_);
  }

  // The object of a host list of a pipeline call (they are all of this kind); needs the GIL.
  static const py::object& of(const model::HostElementList& list) {
    return static_cast<const PythonHostList&>(list).value_;
  }

 private:
  py::object value_;
};

// Native results become Python values where a Python member is next or a Python store keeps them.
class PythonHostSink : public model::HostElementSink {
 public:
  std::unique_ptr<model::HostElementList> take(Json&& elements) override {
    GilAcquire gil;
    py::object value = to_python(elements);
    release_json(elements);  // given up: freed now, rather than by its owner later
    return std::make_unique<PythonHostList>(std::move(value));
  }
};

// The result of a pipeline call: the very object the last Python member returned, or the native
// (or cached) list converted; needs the GIL.
inline py::object python_result(model::ElementList&& elements) {
  if (elements.in_host_form()) {
    const std::unique_ptr<model::HostElementList> list = elements.take_host();
    return PythonHostList::of(*list);
  }
  return release_to_python(elements.take_json());
}

}  // namespace sorvane::bindings
