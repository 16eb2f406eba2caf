// sorvane.loader.pdf: the coordinate geometry and the PDF loaders built on our own layout
// analysis.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <string>

#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/loader/pdf/pdf_miner_loader.hpp"
#include "sorvane/loader/pdf/pdf_miner_word_loader.hpp"

namespace sorvane::bindings {

namespace {

namespace pdf = loader::pdf;

// Item `index` of any sequence, raising what its own indexing raises (IndexError when short).
py::object item(py::handle sequence, size_t index) {
  return py::reinterpret_borrow<py::object>(sequence)[py::int_(index)];
}

double number(py::handle value) {
  if (!PyNumber_Check(value.ptr()) || PyUnicode_Check(value.ptr()))
    throw py::type_error("unsupported operand type(s) for -: '" +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>() + "'");
  return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

// The first four entries of a coordinates list; IndexError when it has fewer.
pdf::Box four_numbers(py::handle sequence) {
  pdf::Box out;
  std::array<py::object, 4> items = {item(sequence, 0), item(sequence, 1), item(sequence, 2), item(sequence, 3)};
  for (size_t i = 0; i < 4; ++i) out[i] = number(items[i]);
  return out;
}

// round() of one entry: an integer stays as it is, a real rounds half to even.
py::object rounded(py::handle value) {
  if (PyLong_Check(value.ptr())) return py::int_(py::reinterpret_borrow<py::object>(value));
  if (PyFloat_Check(value.ptr())) return py::int_(pdf::round_half_even(value.cast<double>()));
  throw py::type_error("type " + py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>() +
                       " doesn't define __round__ method");
}

void bind_pdf_loader_utils(py::module_& root) {
  py::module_ m = native_module(root, "loader.pdf.pdf_loader_utils");
  m.def(
      "bbox_to_coordinates",
      [](py::handle bbox) {
        std::array<py::object, 4> items = {item(bbox, 0), item(bbox, 1), item(bbox, 2), item(bbox, 3)};
        py::list out;
        for (size_t i : {0, 2, 3, 1}) out.append(rounded(items[i]));
        return out;
      },
      py::arg("bbox"),
      "A top-down box (x0, top, x1, bottom) as coordinates [x0, x1, bottom, top], rounded half to even.");
  m.def(
      "calculate_object_intersection_over_box_area",
      [](py::handle object_coordinates, py::handle box_coordinates) {
        const pdf::Box object = four_numbers(object_coordinates);
        const pdf::Box box = four_numbers(box_coordinates);
        return pdf::calculate_object_intersection_over_box_area(object, box);
      },
      py::arg("object_coordinates"), py::arg("box_coordinates"),
      "The share of the object (area, or length for a line) that lies inside the box.");
  m.def(
      "is_object_inside_box",
      [](py::handle object_coordinates, py::handle box_coordinates, py::handle threshold) {
        const pdf::Box object = four_numbers(object_coordinates);
        const pdf::Box box = four_numbers(box_coordinates);
        const double ratio = pdf::calculate_object_intersection_over_box_area(object, box);
        // Compared as the host compares, so that any number (or number-like) threshold works.
        return py::float_(ratio) >= py::reinterpret_borrow<py::object>(threshold);
      },
      py::arg("object_coordinates"), py::arg("box_coordinates"), py::arg("threshold") = 1,
      "Whether the share of the object inside the box reaches the threshold.");
  for (const char* name : {"bbox_to_coordinates", "calculate_object_intersection_over_box_area", "is_object_inside_box"})
    set_public_module(m.attr(name), "sorvane.loader.pdf.pdf_loader_utils");
}

template <class Loader>
void bind_pdf_loader(py::module_& root, const char* module_path, const char* name, const char* doc) {
  py::module_ m = native_module(root, module_path);
  py::class_<Loader, loader::BaseLoader, PyLoader<Loader>, std::shared_ptr<Loader>> cls(
      m, name, py::dynamic_attr(), py::metaclass(native_base_metaclass()), doc);
  cls.def(py::init_alias<>());
  def_load<Loader>(cls, SourceRule::ExtensionChecked, LoadedElements::Ignored);
  set_public_module(cls, ("sorvane." + std::string(module_path)).c_str());
}

}  // namespace

void bind_loader_pdf(py::module_& root) {
  bind_pdf_loader_utils(root);
  bind_pdf_loader<pdf::PDFMinerLoader>(root, "loader.pdf.pdf_miner_loader", "PDFMinerLoader",
                                       "Loads a PDF as one positioned, styled element per text container.");
  bind_pdf_loader<pdf::PDFMinerWordLoader>(root, "loader.pdf.pdf_miner_word_loader", "PDFMinerWordLoader",
                                           "Loads a PDF as one positioned, styled element per word.");
}

}  // namespace sorvane::bindings
