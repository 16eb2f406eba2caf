#include "common/settings_repr.hpp"

#include <unordered_set>
#include <utility>

#include "common/bound_call.hpp"

namespace sorvane::bindings {

namespace {

// Writes values short: a few items of a container, a few levels deep, long texts and numbers
// cut in the middle.
py::handle shortening_repr() {
  static py::handle shortening = [] {
    py::object made = py::module_::import("reprlib").attr("Repr")();
    made.attr("maxlevel") = 3;
    made.attr("maxstring") = 80;
    made.attr("maxother") = 120;
    return made.release();  // held for the process
  }();
  return shortening;
}

// A failure of the host's code that a repr stands in for; an interruption or an exit goes on.
bool ordinary_failure(py::error_already_set& error) { return error.matches(PyExc_Exception); }

std::string value_text(py::handle value) {
  try {
    return shortening_repr().attr("repr")(value).cast<std::string>();
  } catch (py::error_already_set& error) {
    if (!ordinary_failure(error)) throw;
    return "<" + std::string(Py_TYPE(value.ptr())->tp_name) + " object>";
  }
}

// The value of the setting `name` as the object holds it: an attribute of that name, or of that
// name with a leading underscore (a setting kept as an implementation detail); none when
// neither can be read.
py::object setting_value(py::handle self, const std::string& name) {
  for (const std::string& attribute : {name, "_" + name}) {
    try {
      return self.attr(attribute.c_str());
    } catch (py::error_already_set& error) {
      if (!ordinary_failure(error)) throw;
    }
  }
  return {};
}

// A setting that holds a secret (an API key, a password, a token): a repr ends up in logs and
// messages, so it says only whether one is set.
bool secret_setting(const std::string& name) {
  for (const char* word : {"password", "secret", "token", "credential"})
    if (name.find(word) != std::string::npos) return true;
  return name.size() >= 3 && name.compare(name.size() - 3, 3, "key") == 0;
}

std::string settings_text(py::handle self, const std::vector<std::string>& settings) {
  std::string text;
  for (const std::string& name : settings) {
    const py::object value = setting_value(self, name);
    if (!value) continue;
    const bool hidden = secret_setting(name) && !value.is_none() && PyObject_Length(value.ptr()) != 0;
    if (PyErr_Occurred()) PyErr_Clear();  // a value without a length is set
    text += (text.empty() ? "" : ", ") + name + "=" + (hidden ? std::string("'***'") : value_text(value));
  }
  return text;
}

// The __repr__ functions given so far (held for the process, as the classes holding them are).
std::unordered_set<PyObject*>& settings_reprs() {
  static std::unordered_set<PyObject*> given;
  return given;
}

}  // namespace

bool shows_settings_repr(py::handle cls) {
  py::object repr = py::getattr(cls, "__repr__", py::none());
  return settings_reprs().count(repr.ptr()) != 0;
}

void give_settings_repr(py::handle cls, std::vector<std::string> settings) {
  declare_method(cls, "__repr__", {}, [settings = std::move(settings)](py::object self) -> std::string {
    const std::string name = py::type::handle_of(self).attr("__name__").cast<std::string>();
    // An object met again while its own repr is written (a setting that holds it).
    const int entered = Py_ReprEnter(self.ptr());
    if (entered < 0) throw py::error_already_set();
    if (entered > 0) return name + "(...)";
    struct Leave {
      PyObject* object;
      ~Leave() { Py_ReprLeave(object); }
    } leave{self.ptr()};
    return name + "(" + settings_text(self, settings) + ")";
  });
  // Read through a class, the method is the function inside it, or (for a class of the binding
  // library's metaclass) the method itself.
  PyObject* given = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, "__repr__");
  settings_reprs().insert(py::handle(given).inc_ref().ptr());
  settings_reprs().insert(py::handle(PyInstanceMethod_GET_FUNCTION(given)).inc_ref().ptr());
}

}  // namespace sorvane::bindings
