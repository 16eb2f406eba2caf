#pragma once
// The repr of a component: its class's name and its settings as a call that would make it,
// "PyMuPDFLoader(fallback_to_image=True, page_dpi=150)", or "PandasLoader()" without any.

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace sorvane::bindings {

namespace py = pybind11;

// Gives `cls` a __repr__ naming the object's class and the value of each of `settings` (the
// parameters of its constructor) that the object has as an attribute. It never fails: a value
// that cannot be read (by its name, or that name with a leading underscore) is left out, one whose repr fails is named by its type, a long one is
// shortened, and an object met again within its own repr is written "Name(...)". A secret
// (a setting named as a key, password, token or credential) shows as '***' when it is set.
void give_settings_repr(py::handle cls, std::vector<std::string> settings);

// Whether the repr `cls` has is one given by give_settings_repr (its own or a base's).
bool shows_settings_repr(py::handle cls);

}  // namespace sorvane::bindings
