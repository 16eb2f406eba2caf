// sorvane.parser.html: structure for the elements of the flat HTML loader and elements from the
// nested HTML loader's tree.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/errors.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/parser_binding.hpp"
#include "common/records.hpp"
#include "sorvane/model/element_metadata.hpp"
#include "sorvane/parser/html/flat/html_flat_parser.hpp"
#include "sorvane/parser/html/nested/html_json_processor.hpp"
#include "sorvane/parser/html/nested/html_nested_parser.hpp"

namespace sorvane::bindings {

namespace {

using parser::html::flat::HTMLFlatParser;

// Works on the caller's own mappings: the same list comes back, each mapping changed in place.
py::object flat_parse(py::object loaded_elements) {
  const py::str structure_key("structure");
  const py::str metadata_key("metadata");
  const py::str tags_key("html_tags");
  const py::str paragraph("paragraph");
  for (py::handle item : loaded_elements) {
    if (PyObject_SetItem(item.ptr(), structure_key.ptr(), paragraph.ptr()) != 0) throw py::error_already_set();
    py::object metadata = py::reinterpret_steal<py::object>(PyObject_GetItem(item.ptr(), metadata_key.ptr()));
    if (!metadata) throw py::error_already_set();
    py::object tags = py::none();
    if (PyDict_Check(metadata.ptr())) {
      PyObject* found = PyDict_GetItemWithError(metadata.ptr(), tags_key.ptr());
      if (!found && PyErr_Occurred()) throw py::error_already_set();
      if (found) tags = py::reinterpret_borrow<py::object>(found);
    } else if (py::hasattr(metadata, "get")) {
      tags = metadata.attr("get")(tags_key, py::none());
    } else {
      throw py::type_error("element metadata must be a mapping");
    }
    if (tags.is_none()) continue;
    Json tag_list = Json::array();
    for (py::handle tag : tags) tag_list.push_back(PyUnicode_Check(tag.ptr()) ? Json(tag.cast<std::string>()) : Json());
    const std::string structure = HTMLFlatParser::structure_of(tag_list);
    if (PyObject_SetItem(item.ptr(), structure_key.ptr(), py::str(structure).ptr()) != 0)
      throw py::error_already_set();
  }
  return loaded_elements;
}

void bind_html_flat_parser(py::module_& root) {
  py::module_ m = native_module(root, "parser.html.flat.html_flat_parser");
  py::class_<HTMLFlatParser, parser::BaseParser, PyParser<HTMLFlatParser>, std::shared_ptr<HTMLFlatParser>> cls(
      m, "HTMLFlatParser", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Gives every element of the flat HTML loader a structure from the tags that enclosed it.");
  cls.def(py::init_alias<>());
  cls.def(
      "parse",
      [](HTMLFlatParser&, py::object loaded_elements, py::kwargs) { return flat_parse(std::move(loaded_elements)); },
      py::arg("loaded_elements"),
      "Sets \"structure\" on every element mapping in place and returns the same list; options are "
      "accepted and ignored.");
  set_public_module(cls, "sorvane.parser.html.flat.html_flat_parser");
}

using parser::html::nested::HTMLJsonProcessor;
using parser::html::nested::HTMLNestedParser;
using parser::html::nested::NestedElement;

// The nested loader's tree in JSON form without recursion: a page may nest far deeper than the
// native stack allows. Values other than mappings, lists and scalars go through the common
// conversion (records dump themselves there). A container met again inside itself is refused.
Json tree_to_json(py::handle root) {
  struct Frame {
    py::object container;
    Json* target;
    py::object items;  // a list of (key, value) pairs or of values
    Py_ssize_t next = 0;
    bool mapping = false;
  };
  Json out;
  std::vector<Frame> stack;
  std::unordered_set<PyObject*> open;
  auto place = [&](py::handle value, Json& target) {
    PyObject* ptr = value.ptr();
    if (PyDict_Check(ptr) || PyList_Check(ptr) || PyTuple_Check(ptr)) {
      if (!open.insert(ptr).second) throw py::value_error("Circular reference detected");
      const bool mapping = PyDict_Check(ptr);
      target = mapping ? Json::object() : Json::array();
      py::object items = mapping ? py::object(py::list(py::reinterpret_borrow<py::dict>(value).attr("items")()))
                                 : py::object(py::list(py::reinterpret_borrow<py::object>(value)));
      stack.push_back(Frame{py::reinterpret_borrow<py::object>(value), &target, std::move(items), 0, mapping});
    } else {
      target = to_json(value);
    }
  };
  place(root, out);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    py::list items = frame.items;
    if (frame.next >= static_cast<Py_ssize_t>(items.size())) {
      open.erase(frame.container.ptr());
      stack.pop_back();
      continue;
    }
    py::handle item = items[static_cast<size_t>(frame.next++)];
    Json* target = frame.target;
    if (frame.mapping) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
      if (!PyUnicode_Check(pair[0].ptr())) throw py::type_error("node keys must be text");
      Json& slot = (*target)[pair[0].cast<std::string>()];
      place(pair[1], slot);  // may push: `frame` is not used after this
    } else {
      target->push_back(Json());
      place(item, target->back());
    }
  }
  return out;
}

py::object nested_parse(HTMLNestedParser& self, py::object loaded_elements) {
  const Json tree = tree_to_json(loaded_elements);
  Json result;
  {
    py::gil_scoped_release release;
    result = self.HTMLNestedParser::parse(tree, Json::object());
  }
  return to_python(result);
}

void bind_html_nested_parser(py::module_& root) {
  py::module_ m = native_module(root, "parser.html.nested.html_nested_parser");
  py::class_<HTMLNestedParser, parser::BaseParser, PyParser<HTMLNestedParser>, std::shared_ptr<HTMLNestedParser>> cls(
      m, "HTMLNestedParser", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Turns the nested HTML loader's node tree of one page into title, text, list, link, media and "
      "table elements.");
  cls.def(py::init_alias<>());
  cls.def(
      "parse", [](HTMLNestedParser& self, py::object loaded_elements, py::kwargs) { return nested_parse(self, loaded_elements); },
      py::arg("loaded_elements"),
      "Returns the page's elements in dictionary form, numbered from 1 in \"element_id\"; options are "
      "accepted and ignored.");
  set_public_module(cls, "sorvane.parser.html.nested.html_nested_parser");
}

py::object python_element_class() { return py::module_::import("sorvane.model.element").attr("Element"); }

// Metadata given as a mapping or as a metadata record, checked like an element's metadata.
Json metadata_json(py::handle metadata) {
  std::optional<py::object> dumped = dump_record(metadata);
  Json json = to_json(dumped ? *dumped : py::reinterpret_borrow<py::object>(metadata));
  return sorvane::model::ElementMetadata::from_json(std::move(json)).model_dump();
}

void bind_nested_element(py::module_& root) {
  py::module_ m = native_module(root, "parser.html.nested.nested_element");
  py::class_<NestedElement> cls(m, "NestedElement",
                                "An element of the nested HTML walk with its number (0 until it is emitted).");
  cls.def(py::init([](std::string text, py::handle metadata, std::string structure, std::int64_t element_id) {
            NestedElement record;
            record.text = std::move(text);
            record.structure = std::move(structure);
            record.metadata = metadata_json(metadata);
            record.element_id = element_id;
            return record;
          }),
          py::kw_only(), py::arg("text"), py::arg("metadata"), py::arg("structure") = "uncategorized",
          py::arg("element_id") = 0);
  cls.def_readwrite("text", &NestedElement::text);
  cls.def_readwrite("structure", &NestedElement::structure);
  cls.def_readwrite("element_id", &NestedElement::element_id);
  cls.def_property(
      "metadata", [](const NestedElement& self) { return make_element_metadata(to_python(self.metadata)); },
      [](NestedElement& self, py::handle metadata) { self.metadata = metadata_json(metadata); },
      "A copy of the metadata as a metadata record; assign a record or mapping to change it.");
  cls.def(
      "to_element",
      [](const NestedElement& self) {
        return python_element_class().attr("from_dict")(to_python(self.to_element().to_dict()));
      },
      "A new element with the number stored as metadata \"element_id\"; the record is unchanged.");
  cls.def("__copy__", [](const NestedElement& self) { return NestedElement(self); });
  cls.def("__deepcopy__", [](const NestedElement& self, py::handle) { return NestedElement(self); }, py::arg("memo"));
  set_public_module(cls, "sorvane.parser.html.nested.nested_element");
}

void bind_html_json_processor(py::module_& root) {
  py::module_ m = native_module(root, "parser.html.nested.html_json_processor");
  py::class_<HTMLJsonProcessor> cls(m, "HTMLJsonProcessor", py::dynamic_attr(),
                                    "Walks the nested HTML tree of one page into numbered elements.");
  cls.def(py::init<>());
  cls.def_readwrite("element_id", &HTMLJsonProcessor::element_id);
  cls.def(
      "process_item",
      [](HTMLJsonProcessor& self, py::object item) {
        const Json tree = tree_to_json(item);
        std::vector<sorvane::model::Element> elements;
        {
          py::gil_scoped_release release;
          elements = self.process_item(tree);
        }
        py::object element = python_element_class();
        return element.attr("from_list_dict")(to_python(sorvane::model::Element::to_list_dict(std::move(elements))));
      },
      py::arg("item"), "The elements of one page; an empty list when the page failed (logged).");
  cls.def_static(
      "print_row",
      [](const std::vector<std::string>& row, std::optional<std::vector<std::size_t>> col_size) {
        return HTMLJsonProcessor::print_row(row, col_size.value_or(std::vector<std::size_t>{}));
      },
      py::arg("row"), py::arg("col_size") = py::none(), "One pipe-table row, cells padded to their column widths.");
  cls.def_static("print_table_separator", &HTMLJsonProcessor::print_table_separator, py::arg("row"),
                 "The separator line for the given column widths.");
  set_public_module(cls, "sorvane.parser.html.nested.html_json_processor");
}

}  // namespace

void bind_parser_html(py::module_& root) {
  bind_html_flat_parser(root);
  bind_nested_element(root);
  bind_html_nested_parser(root);
  bind_html_json_processor(root);
}

}  // namespace sorvane::bindings
