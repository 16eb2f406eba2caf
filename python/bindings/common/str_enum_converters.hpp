#pragma once
// Converters of the model's string enumerations (model/str_enum.hpp), so a step takes and gives
// them as native members: Python hands a member of the enumeration's StrEnum or the text of one;
// the host gets the StrEnum member.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "common/bound_call.hpp"
#include "common/json_conversion.hpp"
#include "common/record_converters.hpp"
#include "sorvane/model/loader_type.hpp"
#include "sorvane/model/str_enum.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// The native module that holds the StrEnum of `E`.
template <class E>
struct StrEnumHome;
template <>
struct StrEnumHome<model::LoaderType> {
  static constexpr const char* kModule = "sorvane._native.model.loader_type";
};

template <class E>
py::object str_enum_class() {
  return py::module_::import(StrEnumHome<E>::kModule).attr(std::string(model::StrEnumTraits<E>::type_name).c_str());
}

template <class E>
struct StrEnumConverter {
  static std::string annotation() { return std::string(model::StrEnumTraits<E>::type_name); }
  static bool load(py::handle value, std::optional<E>& out) {
    if (!PyUnicode_Check(value.ptr())) return false;
    const auto member = model::member_of<E>(text_to_utf8(value));
    if (!member) return false;
    out = *member;
    return true;
  }
};

template <class E>
struct StrEnumHostValue {
  static py::object of(E value) { return str_enum_class<E>()(py::str(std::string(model::text_of(value)))); }
};

template <>
struct Converter<model::LoaderType> : StrEnumConverter<model::LoaderType> {};
template <>
struct HostValue<model::LoaderType> : StrEnumHostValue<model::LoaderType> {};

}  // namespace sorvane::bindings
