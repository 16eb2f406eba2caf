#pragma once
// Elements that a replaced step gave back: `Element` records (or their dictionary forms) read as
// the core's elements, any other value refused naming the step and the value's type.

#include <pybind11/pybind11.h>

#include <vector>

#include "common/python_steps.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::bindings {

// The element of a step's answer; a value that is no element is refused, the refusal saying the
// step expected `expected` (the step may allow more, which its caller handles first).
model::Element element_from_answer(const StepResult& answer, const char* expected = "Element");

// The elements of a step's answer, a list or tuple of elements.
std::vector<model::Element> elements_from_answer(const StepResult& answer);

// The elements a per-element step gave back, gathered in `answers` (one answer per element):
// each is refused as that step's own answer, the step expecting `expected`.
std::vector<model::Element> elements_from_each_answer(py::handle answers, const char* step,
                                                      const char* expected = "Element");

}  // namespace sorvane::bindings
