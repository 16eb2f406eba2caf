#pragma once
// File paths from Python: a str, bytes or os.PathLike, made into the bytes the file system
// names, as os.fsencode(os.fspath(value)) makes them; and file paths back to Python as the str
// os.fsdecode gives. A name that is not UTF-8 comes in as the str os.fsdecode made of it (its
// bytes as lone surrogates) or as its bytes, and reaches the file system as those bytes.

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

namespace sorvane::bindings {

namespace py = pybind11;

// The bytes of the path `value` names. A str is encoded with "surrogateescape", so the lone
// surrogates of os.fsdecode stand for the bytes they were made of again; a lone surrogate that
// stands for no byte keeps its three-byte form (no name on disk is made of it). bytes are taken
// as they are, and an os.PathLike gives its __fspath__(). Anything else is a TypeError naming
// `argument`: "<argument> must be str, bytes or os.PathLike, not int".
std::string path_from_python(py::handle value, std::string_view argument);

// Whether `value` is an os.PathLike that is neither str nor bytes. Where one argument takes a
// path or something else (a page's text, a web address), such an object is always a path.
bool is_path_object(py::handle value);

// A path of the file system as the str os.fsdecode makes of it.
py::str path_to_python(std::string_view path);
// The same for each path of a list.
py::list paths_to_python(const std::vector<std::string>& paths);

// A parameter that takes a file path: any object, converted by path_from_python in the body so
// that the error names the parameter. help() shows it as str, bytes or os.PathLike.
class PathArgument : public py::object {
 public:
  static bool takes(PyObject*) { return true; }
  PYBIND11_OBJECT_DEFAULT(PathArgument, py::object, takes)
};

}  // namespace sorvane::bindings

namespace pybind11::detail {
template <>
struct handle_type_name<sorvane::bindings::PathArgument> {
  static constexpr auto name = const_name("Union[str, bytes, os.PathLike]");
};
}  // namespace pybind11::detail
