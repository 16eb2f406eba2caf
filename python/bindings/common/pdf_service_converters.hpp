#pragma once
// What the steps of the PDF service loaders take and answer beyond the shared records: a result
// archive's bytes, the downloaded result of an extract job and a page rectangle. A replacement
// may answer the job's result as our record, any object with `get_input_stream`, or the bytes
// themselves; a rectangle as our record, any object with x0, y0, x1 and y1, or four numbers.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>

#include "common/bound_call.hpp"
#include "common/python_sequence.hpp"
#include "common/record_converters.hpp"
#include "common/step_adapter.hpp"
#include "platform/pdf/text_page.hpp"
#include "sorvane/loader/pdf/adobe_pdf_extract_loader.hpp"

namespace sorvane::bindings {

namespace pdf_services {

// The bytes of a bytes-like object (bytes, bytearray, memoryview).
inline std::optional<std::string> bytes_of(py::handle value) {
  if (PyBytes_Check(value.ptr()))
    return std::string(PyBytes_AS_STRING(value.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(value.ptr())));
  if (!PyByteArray_Check(value.ptr()) && !PyMemoryView_Check(value.ptr())) return std::nullopt;
  py::object bytes = py::reinterpret_steal<py::object>(PyBytes_FromObject(value.ptr()));
  if (!bytes) throw py::error_already_set();
  return bytes.cast<std::string>();
}

// A number of a rectangle, refused unless it is a real number.
inline std::optional<double> number_of(py::handle value) {
  if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()))) return std::nullopt;
  const double number = PyFloat_AsDouble(value.ptr());
  if (PyErr_Occurred()) throw py::error_already_set();
  return number;
}

}  // namespace pdf_services

template <>
inline constexpr bool converted_by_value<loader::pdf::ResultStream> = true;
template <>
struct Converter<loader::pdf::ResultStream> {
  static std::string annotation() { return "bytes"; }
  static bool load(py::handle value, std::optional<loader::pdf::ResultStream>& out) {
    std::optional<std::string> bytes = pdf_services::bytes_of(value);
    if (!bytes) return false;
    out.emplace(loader::pdf::ResultStream{std::move(*bytes)});
    return true;
  }
};
template <>
struct HostValue<loader::pdf::ResultStream> {
  static py::object of(const loader::pdf::ResultStream& value) { return py::bytes(value.bytes); }
};

template <>
struct StepAnswerForm<loader::pdf::StreamAsset> {
  using StreamAsset = loader::pdf::StreamAsset;
  static std::string annotation() { return bound_class_name<StreamAsset>() + " or bytes"; }
  static std::optional<StreamAsset> read(py::handle answer) {
    if (const auto* own = bound_object<StreamAsset>(answer)) return *own;
    py::object stream = py::hasattr(answer, "get_input_stream") ? answer.attr("get_input_stream")()
                                                                 : py::reinterpret_borrow<py::object>(answer);
    std::optional<std::string> bytes = pdf_services::bytes_of(stream);
    if (!bytes) return std::nullopt;
    return StreamAsset{std::move(*bytes)};
  }
};

template <>
struct StepAnswerForm<platform::pdf::Rect> {
  using Rect = platform::pdf::Rect;
  static std::string annotation() { return bound_class_name<Rect>() + " or four numbers"; }
  static std::optional<Rect> read(py::handle answer) {
    if (const auto* own = bound_object<Rect>(answer)) return *own;
    std::vector<py::object> corners;
    if (py::hasattr(answer, "x0")) {
      for (const char* name : {"x0", "y0", "x1", "y1"}) {
        if (!py::hasattr(answer, name)) return std::nullopt;
        corners.push_back(answer.attr(name));
      }
    } else if (is_item_sequence(answer)) {
      const bool taken = for_each_item(answer, [&corners](py::handle item) {
        corners.push_back(py::reinterpret_borrow<py::object>(item));
        return corners.size() <= 4;
      });
      if (!taken) return std::nullopt;
    }
    if (corners.size() != 4) return std::nullopt;
    double numbers[4];
    for (size_t i = 0; i < 4; ++i) {
      std::optional<double> number = pdf_services::number_of(corners[i]);
      if (!number) return std::nullopt;
      numbers[i] = *number;
    }
    return Rect{numbers[0], numbers[1], numbers[2], numbers[3]};
  }
};

}  // namespace sorvane::bindings
