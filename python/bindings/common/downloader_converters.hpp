#pragma once
// Converters of the values the downloaders' steps take and give: an error (a failed attempt, as
// the host's exception object), a local path and a service payload kept in its written text
// form.

#include <pybind11/pybind11.h>

#include <exception>
#include <optional>
#include <string>

#include "common/bound_call.hpp"
#include "common/errors.hpp"
#include "common/file_path.hpp"
#include "common/json_conversion.hpp"
#include "common/record_converters.hpp"
#include "common/step_adapter.hpp"
#include "base/python_json.hpp"
#include "sorvane/common/local_path.hpp"
#include "sorvane/downloader/html/web_page_record.hpp"
#include "sorvane/downloader/json_payload.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

template <>
inline constexpr bool converted_by_value<std::exception_ptr> = true;
template <>
inline constexpr bool converted_by_value<common::LocalPath> = true;
template <>
inline constexpr bool converted_by_value<downloader::JsonPayload> = true;

// An exception object of the host, carried as the failure it stands for.
template <>
struct Converter<std::exception_ptr> {
  static std::string annotation() { return "BaseException"; }
  static bool load(py::handle value, std::optional<std::exception_ptr>& out) {
    if (!PyExceptionInstance_Check(value.ptr())) return false;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())), value.ptr());
    out = std::make_exception_ptr(HostCallError(py::error_already_set()));
    return true;
  }
};
template <>
struct HostValue<std::exception_ptr> {
  static py::object of(const std::exception_ptr& error) { return python_exception(error); }
};

template <>
struct Converter<common::LocalPath> {
  static std::string annotation() { return "Union[str, bytes, os.PathLike]"; }
  static bool load(py::handle value, std::optional<common::LocalPath>& out) {
    if (!PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()) && !is_path_object(value)) return false;
    out = common::LocalPath{path_from_python(value, "path")};
    return true;
  }
};
template <>
struct HostValue<common::LocalPath> {
  static py::object of(const common::LocalPath& value) { return path_to_python(value.path); }
};

// Any value with a JSON form; the host gets the payload's values.
template <>
struct Converter<downloader::JsonPayload> {
  static std::string annotation() { return "Any"; }
  static bool load(py::handle value, std::optional<downloader::JsonPayload>& out) {
    std::optional<Json> json;
    if (!Converter<Json>::load(value, json)) return false;
    out = downloader::JsonPayload{base::python_json_dumps(*json, 2)};
    return true;
  }
};
// A replacement's payload is refused as an answer of JSON values is.
template <>
inline downloader::JsonPayload step_answer<downloader::JsonPayload>(const StepResult& result) {
  return {base::python_json_dumps(step_answer<Json>(result), 2)};
}
template <>
struct HostValue<downloader::JsonPayload> {
  static py::object of(const downloader::JsonPayload& value) { return to_python(base::parse_json_exact(value.text)); }
};

template <>
inline constexpr bool converted_by_value<downloader::html::PageBytes> = true;
template <>
inline constexpr bool converted_by_value<downloader::html::WebPageRecord> = true;

// A page's body: the host's bytes.
template <>
struct Converter<downloader::html::PageBytes> {
  static std::string annotation() { return "bytes"; }
  static bool load(py::handle value, std::optional<downloader::html::PageBytes>& out) {
    if (!PyBytes_Check(value.ptr())) return false;
    out = downloader::html::PageBytes{std::string(PyBytes_AS_STRING(value.ptr()),
                                                  static_cast<size_t>(PyBytes_GET_SIZE(value.ptr())))};
    return true;
  }
};
template <>
struct HostValue<downloader::html::PageBytes> {
  static py::object of(const downloader::html::PageBytes& value) { return py::bytes(value.bytes); }
};

// The web-page JSON object: a dict of JSON values; any other answer is refused.
template <>
struct Converter<downloader::html::WebPageRecord> {
  static std::string annotation() { return "Dict[str, Any]"; }
  static bool load(py::handle value, std::optional<downloader::html::WebPageRecord>& out) {
    if (!PyDict_Check(value.ptr())) return false;
    std::optional<Json> json;
    if (!Converter<Json>::load(value, json)) return false;
    out = downloader::html::WebPageRecord{std::move(*json)};
    return true;
  }
};
// Refused as an answer of JSON values is, by the value inside that has no JSON form.
template <>
inline downloader::html::WebPageRecord step_answer<downloader::html::WebPageRecord>(const StepResult& result) {
  if (!PyDict_Check(result.ptr())) result.refuse(Converter<downloader::html::WebPageRecord>::annotation());
  return {step_answer<Json>(result)};
}
template <>
struct HostValue<downloader::html::WebPageRecord> {
  static py::object of(const downloader::html::WebPageRecord& value) { return to_python(value.value); }
};

}  // namespace sorvane::bindings
