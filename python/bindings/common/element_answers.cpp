#include "common/element_answers.hpp"

#include <string>

#include "common/element_records.hpp"

namespace sorvane::bindings {

namespace {

// A value of a plain kind (None, a number, text, bytes, a list or tuple) is no element; a record
// or a dictionary is read as one, its checks applying.
bool is_element(py::handle value) {
  PyObject* object = value.ptr();
  return !(object == Py_None || PyBool_Check(object) || PyLong_Check(object) || PyFloat_Check(object) ||
           PyUnicode_Check(object) || PyBytes_Check(object) || PyList_Check(object) || PyTuple_Check(object));
}

bool is_sequence(py::handle value) { return PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()); }

}  // namespace

model::Element element_from_answer(const StepResult& answer, const char* expected) {
  if (!is_element(answer)) answer.refuse(expected);
  return element_from_record(answer);
}

std::vector<model::Element> elements_from_answer(const StepResult& answer) {
  if (!is_sequence(answer)) answer.refuse("list[Element]");
  for (py::handle item : answer)
    if (!is_element(item))
      answer.refuse(std::string(Py_TYPE(answer.ptr())->tp_name) + "[" + Py_TYPE(item.ptr())->tp_name + "]",
                    "list[Element]");
  return elements_from_records(answer);
}

std::vector<model::Element> elements_from_each_answer(py::handle answers, const char* step, const char* expected) {
  std::vector<model::Element> out;
  for (py::handle answer : answers)
    out.push_back(element_from_answer(StepResult(py::reinterpret_borrow<py::object>(answer), step), expected));
  return out;
}

}  // namespace sorvane::bindings
