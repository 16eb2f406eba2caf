#include "common/bound_property.hpp"

#include <vector>

#include "common/bound_function.hpp"
#include "common/public_surface.hpp"

namespace sorvane::bindings::declared {

std::shared_ptr<Declaration> accessor_declaration(py::handle native, AccessorNames names,
                                                  const std::string& value_annotation, const std::string& returned) {
  // The wording reads the object as `self` (a refused object is "self", a refused value "the
  // value assigned") and the value by the name the documentation gives it.
  std::vector<DeclaredParameter> parameters;
  std::vector<std::string> annotations{
      native.ptr() == reinterpret_cast<PyObject*>(&PyBaseObject_Type)
          ? std::string("object")
          : py::str(native.attr("__module__")).cast<std::string>() + "." +
                py::str(native.attr("__qualname__")).cast<std::string>()};
  if (!value_annotation.empty()) {
    parameters.push_back(parameter(names.value));
    annotations.push_back(value_annotation);
  }
  auto declaration = std::make_shared<Declaration>(declaration_of("", native, std::move(parameters)));
  complete_declaration(*declaration, annotations, returned, nullptr);
  declaration->worded.front().annotation = annotations.front();
  // An accessor has no name and no signature head: its documentation is the typed line.
  std::vector<Parameter> documented = declaration->worded;
  documented.front().name = names.object;
  declaration->doc = written_parameters(documented, true) + " -> " + returned + "\n";
  return declaration;
}

py::object accessor_function(declared::Callee callee, const std::string& doc) {
  return freestanding_function(std::move(callee), "", doc);
}

void put_property(py::handle cls, const char* name, py::object getter, py::object setter, const char* doc) {
  py::handle property(reinterpret_cast<PyObject*>(&PyProperty_Type));
  py::setattr(cls, name, property(getter, setter, py::none(), py::str(doc ? doc : "")));
}

}  // namespace sorvane::bindings::declared
