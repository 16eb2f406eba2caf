// sorvane.parser.html: structure for the elements of the flat HTML loader and elements from the
// nested HTML loader's tree.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_property.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/parser_binding.hpp"
#include "common/python_sequence.hpp"
#include "common/records.hpp"
#include "common/html_node_converters.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/model/element_metadata.hpp"
#include "sorvane/parser/html/flat/html_flat_parser.hpp"
#include "sorvane/parser/html/nested/html_json_processor.hpp"
#include "sorvane/parser/html/nested/html_nested_parser.hpp"

namespace sorvane::bindings {

namespace {

using parser::html::flat::HTMLFlatParser;

// Works on the caller's own mappings: the same list comes back, each mapping changed in place.
py::object flat_parse(py::object loaded_elements) {
  // The keys and the default value are built once and reused for all the elements.
  const py::str structure_key("structure");
  const py::str metadata_key("metadata");
  const py::str tags_key("html_tags");
  const py::str paragraph("paragraph");
  size_t index = 0;
  for (py::handle item : loaded_elements) {
    // The default is written before the metadata is read, so an element without tags needs no
    // further step. If a later read fails, this element and the earlier ones keep what was already
    // written; nothing is rolled back.
    if (PyObject_SetItem(item.ptr(), structure_key.ptr(), paragraph.ptr()) != 0) throw py::error_already_set();
    py::object metadata = py::reinterpret_steal<py::object>(PyObject_GetItem(item.ptr(), metadata_key.ptr()));
    if (!metadata) {
      // Only a missing key becomes the library's own error, with the element's position. Other
      // exceptions, such as a TypeError from an item that cannot be indexed, go to the caller
      // unchanged.
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
      PyErr_Clear();
      // The code below relies on this call throwing, since `metadata` is null here.
      model::Element::refuse_missing_key(index, "metadata");
    }
    // Advanced only after the metadata was found, so a first element without metadata is reported
    // as index 0.
    ++index;
    py::object tags = py::none();
    if (PyDict_Check(metadata.ptr())) {
      // Returns a borrowed reference, and null both for an absent key and for a failed lookup.
      // PyErr_Occurred tells the two apart; an absent key leaves `tags` as None.
      PyObject* found = PyDict_GetItemWithError(metadata.ptr(), tags_key.ptr());
      if (!found && PyErr_Occurred()) throw py::error_already_set();
      if (found) tags = py::reinterpret_borrow<py::object>(found);
    } else if (py::hasattr(metadata, "get")) {
      tags = metadata.attr("get")(tags_key, py::none());
    } else {
      throw py::type_error("element metadata must be a mapping");
    }
    // Missing tags and an explicit None both keep the paragraph default. An empty list does not
    // stop here: it goes to structure_of as an empty array.
    if (tags.is_none()) continue;
    Json tag_list = Json::array();
    // A tag that is not text becomes null instead of being dropped, so the others keep their
    // positions: ["div", 3, "h1"] is passed on as ["div", null, "h1"].
    for (py::handle tag : tags) tag_list.push_back(PyUnicode_Check(tag.ptr()) ? Json(tag.cast<std::string>()) : Json());
    const std::string structure = HTMLFlatParser::structure_of(tag_list);
    if (PyObject_SetItem(item.ptr(), structure_key.ptr(), py::str(structure).ptr()) != 0)
      throw py::error_already_set();
  }
  return loaded_elements;
}

// Binds `parse` to flat_parse and not to the native parse, because the result must be the caller's
// own mappings, changed in place. The GIL stays held throughout, as each step touches Python
// objects.
void bind_html_flat_parser(py::module_& root) {
  py::module_ m = native_module(root, "parser.html.flat.html_flat_parser");
  py::class_<HTMLFlatParser, parser::BaseParser, PyParser<HTMLFlatParser>, std::shared_ptr<HTMLFlatParser>> cls(
      m, "HTMLFlatParser", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Gives every element of the flat HTML loader a structure from the tags that enclosed it.");
  declare_constructor(cls, {}, [] { return new PyParser<HTMLFlatParser>(); });
  declare_method(
      cls, "parse", {parameter("loaded_elements"), extra_keywords("kwargs")},
      [](py::object, py::object loaded_elements, py::kwargs) {
        return flat_parse(std::move(loaded_elements));
      },
      "Sets \"structure\" on every element mapping in place and returns the same list; options are "
      "accepted and ignored.");
  set_public_module(cls, "sorvane.parser.html.flat.html_flat_parser");
}

using parser::html::nested::HTMLJsonProcessor;
using parser::html::nested::HTMLNestedParser;
using parser::html::nested::NestedElement;

// Unlike flat_parse, this leaves the caller's objects unchanged: the tree is copied to JSON,
// walked without the GIL, and the result is built as new Python objects.
py::object nested_parse(HTMLNestedParser& self, py::object loaded_elements) {
  HeldObjects held;
  // Done before the GIL is released, since it reads Python containers. A container that contains
  // itself raises ValueError, and a node key that is not text raises TypeError.
  const Json tree = html_tree_to_json(loaded_elements);
  Json result;
  {
    GilRelease release;
    // The qualified name bypasses virtual dispatch. A plain call could land in a Python subclass's
    // own `parse`, and if that had come here through super().parse() the two would call each other
    // without end. The empty object stands for the ignored options.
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
  declare_constructor(cls, {}, [] { return new PyParser<HTMLNestedParser>(); });
  declare_method(
      cls, "parse", {parameter("loaded_elements"), extra_keywords("kwargs")},
      [](py::object self, py::object loaded_elements, py::kwargs) {
        return nested_parse(self.cast<HTMLNestedParser&>(), loaded_elements);
      },
      "Returns the page's elements in dictionary form, numbered from 1 in \"element_id\"; options are "
      "accepted and ignored.");
  set_public_module(cls, "sorvane.parser.html.nested.html_nested_parser");
}

// Imported when called, not while the modules are being bound, so sorvane.model.element has to be
// importable only once elements are really made.
py::object python_element_class() { return py::module_::import("sorvane.model.element").attr("Element"); }

// Metadata given as a mapping or as a metadata record, checked like an element's metadata.
Json metadata_json(py::handle metadata) {
  // dump_record yields a value only for a record; anything else is converted as it came.
  std::optional<py::object> dumped = dump_record(metadata);
  Json json = to_json(dumped ? *dumped : py::reinterpret_borrow<py::object>(metadata));
  // The round trip through ElementMetadata does the checking, so what gets stored is the model's
  // dump and not the caller's raw mapping.
  return sorvane::model::ElementMetadata::from_json(std::move(json)).model_dump();
}

void bind_nested_element(py::module_& root) {
  py::module_ m = native_module(root, "parser.html.nested.nested_element");
  py::class_<NestedElement> cls(m, "NestedElement",
                                "An element of the nested HTML walk with its number (0 until it is emitted).");
  // All four arguments are keyword-only; `text` and `metadata` have no default and must be given.
  declare_constructor(
      cls,
      {parameter("text").keyword_only(), parameter("metadata").keyword_only(),
       parameter("structure", "uncategorized").keyword_only(), parameter("element_id", 0).keyword_only()},
      [](std::string text, py::handle metadata, std::string structure, std::int64_t element_id) {
        // Owned by a unique_ptr until complete, because metadata_json may throw on bad metadata
        // and the half-filled record must then be freed. release() hands ownership to the binding.
        auto record = std::make_unique<NestedElement>();
        record->text = std::move(text);
        record->structure = std::move(structure);
        record->metadata = metadata_json(metadata);
        record->element_id = element_id;
        return record.release();
      });
  declare_readwrite(cls, "text", &NestedElement::text);
  declare_readwrite(cls, "structure", &NestedElement::structure);
  declare_readwrite(cls, "element_id", &NestedElement::element_id);
  // Each read builds a fresh record, so changing a field of `element.metadata` has no effect until
  // the record is assigned back. In the setter the conversion finishes before the assignment, so
  // rejected metadata leaves the old value in place.
  declare_property(
      cls, "metadata", [](const NestedElement& self) { return make_element_metadata(to_python(self.metadata)); },
      [](NestedElement& self, py::handle metadata) { self.metadata = metadata_json(metadata); },
      "A copy of the metadata as a metadata record; assign a record or mapping to change it.");
  declare_method(
      cls, "to_element", {},
      [](py::object self) {
        const NestedElement& record = self.cast<const NestedElement&>();
        // Goes through the dictionary form: the native element becomes a dict, and the Python
        // Element class builds its own object from it.
        return python_element_class().attr("from_dict")(to_python(record.to_element().to_dict()));
      },
      "A new element with the number stored as metadata \"element_id\"; the record is unchanged.");
  declare_method(cls, "__copy__", {}, [](const NestedElement& self) { return NestedElement(self); });
  // Same native copy as __copy__; `memo` is not consulted.
  declare_method(cls, "__deepcopy__", {parameter("memo")},
                 [](const NestedElement& self, py::handle) { return NestedElement(self); });
  set_public_module(cls, "sorvane.parser.html.nested.nested_element");
}

}  // namespace

// Steps of ours called from Python: a step called within a walk does its own part and the walk
// goes on with the children it queued; a step called on its own is a walk of its own.
template <>
struct StepHost<HTMLJsonProcessor> {
  // The replacement is looked up by the address of the native object, so `self` must be the very
  // instance Python holds and not a copy of it.
  static py::function replacement(const HTMLJsonProcessor& self, const char* name) { return replacement_of(&self, name); }
  template <class Run>
  static void run_own(py::object self, Run&& run) {
    // The cast needs the GIL and so comes before the release. `self` is taken by value, and that
    // reference keeps `owner` alive while other threads may run Python code.
    HTMLJsonProcessor& owner = self.cast<HTMLJsonProcessor&>();
    GilRelease release;
    owner.run_in_walk([&] { run(owner); });
  }
};
// The walk's record, which its steps change in place.
template <>
inline constexpr bool steps::records::kBoundRecord<NestedElement> = true;
// A replacement of `handle_content` fills the caller's `args` in place and answers nothing.
template <>
inline constexpr bool steps::kReadsBack<&HTMLJsonProcessor::handle_content> = true;

namespace {

// Takes the elements by value so they can be moved into their dictionary form, from which the
// Python class builds separate objects. Changing those does not reach the native elements.
py::object python_elements(std::vector<sorvane::model::Element> elements) {
  return python_element_class().attr("from_list_dict")(to_python(sorvane::model::Element::to_list_dict(std::move(elements))));
}

// No alias class is named here, unlike the parsers above. Python overrides of single steps are
// found through StepHost::replacement, which is why the specialisation stands before this
// function.
void bind_html_json_processor(py::module_& root) {
  py::module_ m = native_module(root, "parser.html.nested.html_json_processor");
  py::class_<HTMLJsonProcessor> cls(
      m, "HTMLJsonProcessor", py::dynamic_attr(),
      "Walks the nested HTML tree of one page into numbered elements. Subclasses may override any "
      "step of the walk; the others stay native.");
  // The walk's log records are named after the class that really runs (a subclass's own name).
  declare_constructor(cls, {}, [] {
    // The constructor lambda receives no `self`, so the class is read from the instance being
    // built. For a subclass named MyWalk the processor is given "MyWalk", the same name the
    // `logger` property looks up.
    return new HTMLJsonProcessor(py::type::handle_of(instance_under_construction()).attr("__name__").cast<std::string>());
  });
  declare_readonly_property(
      cls, "logger",
      [](py::object self) {
        return py::module_::import("logging").attr("getLogger")(py::type::handle_of(self).attr("__name__"));
      },
      "The logger named after the instance's own class.");
  declare_readwrite(cls, "element_id", &HTMLJsonProcessor::element_id);
  declare_readonly_property(
      cls, "processor_result", [](const HTMLJsonProcessor& self) { return python_elements(self.processor_result); },
      "A copy of the elements emitted so far by steps called on their own.");
  declare_method(
      cls, "process_item", {parameter("item")},
      [](HTMLJsonProcessor& self, py::handle item) {
        // Declared outside both branches so that each GilRelease ends with its branch and the
        // elements are turned into Python objects with the GIL held.
        std::vector<sorvane::model::Element> elements;
        // A replaced step is handed the caller's own nodes; without one the tree is only read.
        if (common::any_step_replaced<HTMLJsonProcessor>(self)) {
          // Remembers which Python object each container came from, so a replaced step can be
          // given that object instead of a copy. Declared before the release, it is also destroyed
          // after the GIL is back.
          const parser::html::nested::HtmlNode tree = mirrored_html_tree(item);
          GilRelease release;
          elements = self.process_item(tree);
        } else {
          // The cheaper path copies the nodes to JSON without pairing them with Python objects.
          // `tree` is a named local because the HtmlNode below is built from it and it has to last
          // for the whole walk.
          const Json tree = html_tree_to_json(item);
          GilRelease release;
          elements = self.process_item(parser::html::nested::HtmlNode(tree));
        }
        return python_elements(std::move(elements));
      },
      "The elements of one page; an empty list when the page failed (logged).");

  // The table lines are steps of `handle_table`, and static methods to a caller, as the class
  // offers them.
  bind_steps<HTMLJsonProcessor>(cls);
  // Leaving out `col_size` or passing None gives print_row an empty width list, not a null, so the
  // native function needs no separate case for it.
  declare_static_method(
      cls, "print_row", {parameter("row"), parameter("col_size", py::none())},
      [](std::vector<std::string> row, std::optional<std::vector<std::int64_t>> col_size) {
        return HTMLJsonProcessor::print_row(row, col_size.value_or(std::vector<std::int64_t>{}));
      },
      "One pipe-table row, cells padded to their column widths.");
  declare_static_method(cls, "print_table_separator", {parameter("row")}, &HTMLJsonProcessor::print_table_separator,
                        "The separator line for the given column widths.");
  set_public_module(cls, "sorvane.parser.html.nested.html_json_processor");
}

}  // namespace

// Both HTML parsers name BaseParser as their pybind11 base, so bind_parser has to run before this
// function; otherwise their registration fails.
void bind_parser_html(py::module_& root) {
  bind_html_flat_parser(root);
  bind_nested_element(root);
  bind_html_nested_parser(root);
  bind_html_json_processor(root);
}

}  // namespace sorvane::bindings
