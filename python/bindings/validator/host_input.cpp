/*
 * Builds the core's view of a host input, reading from the record just the attributes that the
 * `needs` bits name; the stream is stored both as the core's input file and under its own type,
 * through which `sync` can be called.
 */
#include "validator/host_input.hpp"

#include "common/held_objects.hpp"
#include "common/json_conversion.hpp"
#include "sorvane/validator/file_size_validator.hpp"

namespace sorvane::bindings {

// An object that isn't a str goes through `str()`, so None becomes the text "None".
std::string text_of(py::handle value) { return text_to_utf8(PyUnicode_Check(value.ptr()) ? value : py::str(value)); }

NativeInput native_input(py::handle record, unsigned needs, bool through_file_object) {
  NativeInput native;
  if (needs & NAME) native.input.name = text_of(record.attr("name"));
  if (needs & EXTENSION) native.input.extension = text_of(record.attr("extension"));
  if (needs & SIZE) {
    py::object size = record.attr("size");
    // An int as its number (a bool as 0 or 1); anything else as a handle that names its type.
    HeldObjects held;
    const Json given = PyLong_Check(size.ptr()) ? to_json(py::int_(size)) : *HeldObjects::hold(size);
    native.input.size = validator::FileSizeValidator::comparable_size(given);
  }
  if (needs & STREAM) {
    // The stream keeps a reference to the record, which `hand_over` later returns.
    native.stream = std::make_shared<PythonStream>(py::reinterpret_borrow<py::object>(record), record.attr("file"),
                                                   through_file_object);
    native.input.file = native.stream;
  }
  return native;
}


}  // namespace sorvane::bindings
