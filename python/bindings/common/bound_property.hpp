#pragma once
// Properties declared once: their Python name, the native getter and, for one that can be
// assigned, the native setter. The accessors are declared functions (bound_call.hpp): the value
// assigned is converted by the converter chosen by the setter's value type, and a refusal is
// worded where it happens, in the library's words ("FileSizeValidator: the value assigned must
// be an integer, not str"). The property and its accessors are documented as the binding
// library documents its own, so help() and the type stubs read them as before.
//
//   declare_property(cls, "max_pages", [](const PageCountValidator& self) { return self.max_pages; },
//                    [](PageCountValidator& self, SaturatedInt limit) { self.max_pages = limit.value; });
//   declare_readonly_property(cls, "timeout", [](const Downloader& self) { return self.timeout(); });
//   declare_readwrite(cls, "text", &TextNode::text);
//   declare_readonly(cls, "llm", &Extractor::llm);
//
// A getter takes the native object; a setter takes it and the value. The value type and the
// type the getter answers need a converter (bound_call.hpp). A getter that answers a reference
// gives the objects of bound classes in it as themselves, kept alive by their owner.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/bound_call.hpp"

namespace sorvane::bindings {

namespace declared {

// How an accessor's documentation names its parameters: the object and the value assigned
// ("(self: X) -> int", "(self: X, value: int) -> None").
struct AccessorNames {
  const char* object;
  const char* value;
};
inline constexpr AccessorNames kAccessorNames{"self", "value"};

// The declaration of an accessor of objects of `native` (the class the native object is bound
// as; object: any object): `value_annotation` empty for a getter. Its documentation is the typed line alone, as an
// accessor's is.
std::shared_ptr<Declaration> accessor_declaration(py::handle native, AccessorNames names,
                                                  const std::string& value_annotation, const std::string& returned);

// The built-in function of an accessor, a declared one as methods are, calling `access` with
// the object (and the value assigned).
py::object accessor_function(declared::Callee callee, const std::string& doc);

template <class Access>
py::object accessor_function(const std::shared_ptr<const Declaration>& declaration, Access access) {
  py::options options;
  options.disable_function_signatures();
  return accessor_function(function_of<Access>(declaration, std::move(access)),
                           declaration->doc);
}

// Puts the property on `cls`, documented `doc` (none: empty, as the binding library leaves it).
void put_property(py::handle cls, const char* name, py::object getter, py::object setter, const char* doc);

// The native class of an object an accessor takes by reference.
template <class T>
struct NativeOf {
  using type = T;
};
template <class T>
struct NativeOf<BoundReference<T>> {
  using type = std::remove_cv_t<T>;
};
template <class F>
using FirstArgument = typename NativeOf<std::tuple_element_t<0, typename Signature<F>::Arguments>>::type;

// The class of the objects an accessor takes, and the object as the accessor takes it: the
// native object, or the Python object itself for an accessor that takes a py::object.
template <class Native>
py::handle native_class() {
  if constexpr (std::is_same_v<Native, py::object>) return reinterpret_cast<PyObject*>(&PyBaseObject_Type);
  else return py::type::of<Native>();
}
template <class Native>
decltype(auto) native_of(py::object& self) {
  if constexpr (std::is_same_v<Native, py::object>) return (self);
  else return self.cast<Native&>();
}

template <class Native, class Getter>
py::object getter_function(Getter getter, AccessorNames names) {
  using Returned = typename Signature<Getter>::Returned;
  using Value = std::decay_t<Returned>;
  auto declaration = accessor_declaration(native_class<Native>(), names, "", returned_annotation<Value>());
  const auto access = [getter](py::object self) -> py::object {
    if constexpr (std::is_lvalue_reference_v<Returned> && !std::is_base_of_v<py::handle, Value>) {
      // A part of the object, not a copy (objects of bound classes in it too): the Python
      // objects for them keep their owner alive.
      return py::cast(getter(native_of<Native>(self)), py::return_value_policy::reference_internal, self);
    } else {
      return python_object_of(getter(native_of<Native>(self)));
    }
  };
  return accessor_function(declaration, access);
}

template <class Native, class Setter>
py::object setter_function(Setter setter, AccessorNames names) {
  using Value = std::tuple_element_t<1, typename Signature<Setter>::Arguments>;
  auto declaration = accessor_declaration(native_class<Native>(), names, Converter<Value>::annotation(), "None");
  const auto assign = [setter](py::object self, Value value) { setter(native_of<Native>(self), std::move(value)); };
  return accessor_function(declaration, assign);
}

}  // namespace declared

// A property read by `getter` (def_property_readonly).
template <class Class, class Getter>
void declare_readonly_property(Class& cls, const char* name, Getter getter, const char* doc = nullptr) {
  using Native = declared::FirstArgument<Getter>;
  declared::put_property(cls, name, declared::getter_function<Native>(getter, declared::kAccessorNames), py::none(),
                         doc);
}

// A property of the class itself, read by `getter` (which takes the class, as a py::object)
// through the class and its objects alike (def_property_readonly_static).
template <class Class, class Getter>
void declare_readonly_static_property(Class& cls, const char* name, Getter getter, const char* doc = nullptr) {
  // The binding library's own kind of property, which reads through the class too, made once
  // with a placeholder and then given the declared getter.
  cls.def_property_readonly_static(name, [](py::object) { return py::none(); });
  py::object kind = py::type::of(py::object(cls.attr("__dict__")[name]));
  py::setattr(cls, name,
              kind(declared::getter_function<py::object>(getter, declared::kAccessorNames), py::none(), py::none(),
                   py::str(doc ? doc : "")));
}

// A property read by `getter` and assigned by `setter` (def_property).
template <class Class, class Getter, class Setter>
void declare_property(Class& cls, const char* name, Getter getter, Setter setter, const char* doc = nullptr) {
  using Native = declared::FirstArgument<Getter>;
  declared::put_property(cls, name, declared::getter_function<Native>(getter, declared::kAccessorNames),
                         declared::setter_function<Native>(setter, declared::kAccessorNames), doc);
}

// A field of the native object, read and assigned as it is (def_readwrite); a field of a bound
// class reads as the object inside, as the binding library reads it.
template <class Class, class Owner, class Field>
void declare_readwrite(Class& cls, const char* name, Field Owner::*field, const char* doc = nullptr) {
  using Native = typename Class::type;
  declared::put_property(
      cls, name,
      declared::getter_function<Native>([field](const Native& self) -> const Field& { return self.*field; },
                                        declared::kAccessorNames),
      declared::setter_function<Native>([field](Native& self, Field value) { self.*field = std::move(value); },
                                        declared::kAccessorNames),
      doc);
}

// A field of the native object, read as it is (def_readonly).
template <class Class, class Owner, class Field>
void declare_readonly(Class& cls, const char* name, const Field Owner::*field, const char* doc = nullptr) {
  using Native = typename Class::type;
  declared::put_property(
      cls, name,
      declared::getter_function<Native>([field](const Native& self) -> const Field& { return self.*field; },
                                        declared::kAccessorNames),
      py::none(), doc);
}

}  // namespace sorvane::bindings
