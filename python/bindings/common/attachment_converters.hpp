#pragma once
// A model request's attachment as a step takes and gives it: the attachment object of the
// host, copied into the core's value; None or another object is refused as not an attachment.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "common/bound_call.hpp"
#include "platform/inference/lm_invoker.hpp"

namespace sorvane::bindings {

template <>
inline constexpr bool converted_by_value<platform::inference::Attachment> = true;

template <>
struct Converter<platform::inference::Attachment> {
  static std::string annotation() { return "Attachment"; }
  static bool load(py::handle value, std::optional<platform::inference::Attachment>& out) {
    const auto* attachment = bound_object<platform::inference::Attachment>(value);
    if (!attachment) return false;
    out.emplace(*attachment);
    return true;
  }
};

}  // namespace sorvane::bindings
