// sorvane.parser.html: structure for the elements of the flat HTML loader and elements from the
// nested HTML loader's tree.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_property.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/parser_binding.hpp"
#include "common/python_override.hpp"
#include "common/python_sequence.hpp"
#include "common/python_steps.hpp"
#include "common/records.hpp"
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
  const py::str structure_key("structure");
  const py::str metadata_key("metadata");
  const py::str tags_key("html_tags");
  const py::str paragraph("paragraph");
  size_t index = 0;
  for (py::handle item : loaded_elements) {
    if (PyObject_SetItem(item.ptr(), structure_key.ptr(), paragraph.ptr()) != 0) throw py::error_already_set();
    py::object metadata = py::reinterpret_steal<py::object>(PyObject_GetItem(item.ptr(), metadata_key.ptr()));
    if (!metadata) {
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
      PyErr_Clear();
      model::Element::refuse_missing_key(index, "metadata");
    }
    ++index;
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
using parser::html::nested::HTMLJsonProcessorStep;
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
      const std::string key = pair[0].cast<std::string>();
      Json& slot = (*target)[key];
      // A node's metadata is the page's, passed on to its elements: the common conversion keeps
      // its values as they came.
      if (key == "metadata" && PyDict_Check(pair[1].ptr())) slot = to_json(pair[1]);
      else place(pair[1], slot);  // may push: `frame` is not used after this
    } else {
      target->push_back(Json());
      place(item, target->back());
    }
  }
  return out;
}

py::object nested_parse(HTMLNestedParser& self, py::object loaded_elements) {
  HeldObjects held;
  const Json tree = tree_to_json(loaded_elements);
  Json result;
  {
    GilRelease release;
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
  declare_constructor(
      cls,
      {parameter("text").keyword_only(), parameter("metadata").keyword_only(),
       parameter("structure", "uncategorized").keyword_only(), parameter("element_id", 0).keyword_only()},
      [](std::string text, py::handle metadata, std::string structure, std::int64_t element_id) {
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
  declare_property(
      cls, "metadata", [](const NestedElement& self) { return make_element_metadata(to_python(self.metadata)); },
      [](NestedElement& self, py::handle metadata) { self.metadata = metadata_json(metadata); },
      "A copy of the metadata as a metadata record; assign a record or mapping to change it.");
  declare_method(
      cls, "to_element", {},
      [](py::object self) {
        const NestedElement& record = self.cast<const NestedElement&>();
        return python_element_class().attr("from_dict")(to_python(record.to_element().to_dict()));
      },
      "A new element with the number stored as metadata \"element_id\"; the record is unchanged.");
  declare_method(cls, "__copy__", {}, [](const NestedElement& self) { return NestedElement(self); });
  declare_method(cls, "__deepcopy__", {parameter("memo")},
                 [](const NestedElement& self, py::handle) { return NestedElement(self); });
  set_public_module(cls, "sorvane.parser.html.nested.nested_element");
}

// The nodes of the trees a walk reads, handed to Python steps as the caller's own objects, and
// the native node behind such an object when a Python step hands it back to a native one. A
// node whose own members or whose lists' entries were changed in Python is converted anew.
class NodeMirror {
 public:
  NodeMirror() = default;
  NodeMirror(const NodeMirror&) = delete;
  NodeMirror& operator=(const NodeMirror&) = delete;

  // Converts a Python tree and keeps it (and its objects) for as long as the mirror lives. The
  // pairs are found once the tree is whole: a growing tree may still move its members.
  const Json& adopt(py::handle root) {
    trees_.push_back(tree_to_json(root));
    std::vector<std::pair<const Json*, PyObject*>> stack{{&trees_.back(), root.ptr()}};
    while (!stack.empty()) {
      auto [node, object] = stack.back();
      stack.pop_back();
      // Values of other kinds (records) were converted whole: they have no members to pair.
      if (!node->is_structured() || !(PyDict_Check(object) || PyList_Check(object) || PyTuple_Check(object))) continue;
      python_[node] = py::reinterpret_borrow<py::object>(object);
      native_[object] = node;
      if (PyDict_Check(object)) {
        // The conversion keeps the mapping's order, so members pair up one by one.
        PyObject* key = nullptr;
        PyObject* member = nullptr;
        Py_ssize_t pos = 0;
        auto it = node->begin();
        while (PyDict_Next(object, &pos, &key, &member) && it != node->end()) stack.emplace_back(&*it++, member);
      } else {
        py::sequence items = py::reinterpret_borrow<py::sequence>(object);
        for (std::size_t i = 0; i < node->size(); ++i) stack.emplace_back(&(*node)[i], items[i].ptr());
      }
    }
    return trees_.back();
  }

  py::object python_of(const Json& node) const {
    if (auto it = python_.find(&node); it != python_.end()) return it->second;
    return to_python(node);
  }

  const Json& native_of(py::handle value) {
    if (auto it = native_.find(value.ptr()); it != native_.end() && unchanged(value, *it->second, 2))
      return *it->second;
    return adopt(value);
  }

 private:
  // Whether `value` still matches `node`, containers `levels` deep by their members and below
  // that by identity.
  bool unchanged(py::handle value, const Json& node, int levels) const {
    PyObject* ptr = value.ptr();
    const bool mapping = PyDict_Check(ptr);
    if (!mapping && !PyList_Check(ptr) && !PyTuple_Check(ptr)) {
      if (node.is_structured()) return false;
      try {
        return to_json(value) == node;
      } catch (const py::error_already_set&) {
        return false;
      } catch (const std::exception&) {
        return false;
      }
    }
    auto it = native_.find(ptr);
    if (it == native_.end() || it->second != &node) return false;
    if (levels == 0) return true;
    if (mapping) {
      if (!node.is_object() || static_cast<std::size_t>(PyDict_Size(ptr)) != node.size()) return false;
      PyObject* key = nullptr;
      PyObject* member = nullptr;
      Py_ssize_t pos = 0;
      while (PyDict_Next(ptr, &pos, &key, &member)) {
        if (!PyUnicode_Check(key)) return false;
        auto found = node.find(py::reinterpret_borrow<py::str>(key).cast<std::string>());
        if (found == node.end() || !unchanged(member, *found, levels - 1)) return false;
      }
      return true;
    }
    py::sequence items = py::reinterpret_borrow<py::sequence>(value);
    if (!node.is_array() || items.size() != node.size()) return false;
    for (std::size_t i = 0; i < node.size(); ++i)
      if (!unchanged(items[i], node[i], levels - 1)) return false;
    return true;
  }

  std::deque<Json> trees_;  // stable addresses: queued children point into these trees
  std::unordered_map<const Json*, py::object> python_;
  std::unordered_map<PyObject*, const Json*> native_;
};

py::object copy_to_python(const NestedElement& record) { return py::cast(record, py::return_value_policy::copy); }

NestedElement& record_from(py::handle value, const char* step) {
  if (!py::isinstance<NestedElement>(value))
    throw TypeError(std::string(step) + " must give a NestedElement, not " +
                    py::type::handle_of(value).attr("__name__").cast<std::string>());
  return value.cast<NestedElement&>();
}

// A replaced step's answer the walk cannot use, refused naming the step; `returned` is what the
// answer was ("str", "list[int]").
[[noreturn]] void refuse_answer(const char* step, const std::string& returned, const char* expected) {
  throw parser::html::nested::RefusedStepAnswer(std::string(step) + " returned " + returned + ", expected " +
                                                expected);
}

NestedElement& record_answer(py::handle answer, const char* step) {
  if (!py::isinstance<NestedElement>(answer)) refuse_answer(step, Py_TYPE(answer.ptr())->tp_name, "NestedElement");
  return answer.cast<NestedElement&>();
}

// Lets Python subclasses replace the walk's steps. Each object asks once whether its class
// replaces a step; every other step runs natively without touching Python, so a subclass that
// replaces one step pays for that step alone. Records cross as copies, written back after the
// Python step returns, so a step still changes the caller's record in place.
class PyHTMLJsonProcessor : public HTMLJsonProcessor {
 public:
  using Step = HTMLJsonProcessorStep;

  // Starts a walk over `mirror`'s trees (GIL held); whether any step is replaced.
  bool begin_walk(NodeMirror& mirror) {
    py::object self = py::cast(static_cast<const HTMLJsonProcessor*>(this));
    set_logger_name(py::type::handle_of(self).attr("__name__").cast<std::string>());
    bool any = false;
    for (std::size_t step = 0; step < static_cast<std::size_t>(Step::kCount); ++step)
      any = steps_.replaced(static_cast<const HTMLJsonProcessor*>(this), static_cast<Step>(step)) || any;
    mirror_ = &mirror;
    return any;
  }
  void end_walk() { mirror_ = nullptr; }
  NodeMirror* mirror() const { return mirror_; }

  void add_title_element(const Json& item) override {
    if (!mirror_) return HTMLJsonProcessor::add_title_element(item);
    call(Step::kAddTitleElement, [&](py::function& step) { step(mirror_->python_of(item)); },
         [&] { HTMLJsonProcessor::add_title_element(item); });
  }
  void extract_data(const Json& current, NestedElement& data) override {
    if (!mirror_) return HTMLJsonProcessor::extract_data(current, data);
    call_on_node(Step::kExtractData, current, data, [&] { HTMLJsonProcessor::extract_data(current, data); });
  }
  void handle_table_data(const Json& current, NestedElement& data) override {
    if (!mirror_) return HTMLJsonProcessor::handle_table_data(current, data);
    call_on_node(Step::kHandleTableData, current, data, [&] { HTMLJsonProcessor::handle_table_data(current, data); });
  }
  void handle_media_data(const Json& current, NestedElement& data) override {
    if (!mirror_) return HTMLJsonProcessor::handle_media_data(current, data);
    call_on_node(Step::kHandleMediaData, current, data, [&] { HTMLJsonProcessor::handle_media_data(current, data); });
  }
  void handle_string_content(const Json& current, NestedElement& data) override {
    if (!mirror_) return HTMLJsonProcessor::handle_string_content(current, data);
    call_on_node(Step::kHandleStringContent, current, data,
                 [&] { HTMLJsonProcessor::handle_string_content(current, data); });
  }
  void handle_other_cases(const Json& current, NestedElement& data) override {
    if (!mirror_) return HTMLJsonProcessor::handle_other_cases(current, data);
    call_on_node(Step::kHandleOtherCases, current, data, [&] { HTMLJsonProcessor::handle_other_cases(current, data); });
  }
  Json handle_current_tag(const Json& current, NestedElement& data) override {
    if (!mirror_) return HTMLJsonProcessor::handle_current_tag(current, data);
    return call(
        Step::kHandleCurrentTag,
        [&](py::function& step) {
          py::object record = copy_to_python(data);
          py::object result = step(mirror_->python_of(current), record);
          constexpr const char* expected = "tuple[NestedElement, dict]";
          if (!PyTuple_Check(result.ptr()) || PyTuple_GET_SIZE(result.ptr()) != 2)
            refuse_answer("handle_current_tag", Py_TYPE(result.ptr())->tp_name, expected);
          py::tuple pair = result;
          if (!py::isinstance<NestedElement>(pair[0]) || !PyDict_Check(pair[1].ptr()))
            refuse_answer("handle_current_tag",
                          std::string("tuple[") + Py_TYPE(pair[0].ptr())->tp_name + ", " +
                              Py_TYPE(pair[1].ptr())->tp_name + "]",
                          expected);
          data = pair[0].cast<NestedElement&>();
          return to_json(pair[1]);
        },
        [&] { return HTMLJsonProcessor::handle_current_tag(current, data); });
  }
  void handle_content(const Json& current, const NestedElement& data, Json& args) override {
    if (!mirror_) return HTMLJsonProcessor::handle_content(current, data, args);
    call(
        Step::kHandleContent,
        [&](py::function& step) {
          py::object python_args = to_python(args);
          step(mirror_->python_of(current), copy_to_python(data), python_args);
          args = to_json(python_args);
        },
        [&] { HTMLJsonProcessor::handle_content(current, data, args); });
  }
  void add_result(NestedElement& data) override {
    if (!mirror_) return HTMLJsonProcessor::add_result(data);
    call(
        Step::kAddResult,
        [&](py::function& step) {
          py::object record = copy_to_python(data);
          step(record);
          data = record.cast<NestedElement&>();
        },
        [&] { HTMLJsonProcessor::add_result(data); });
  }
  NestedElement& add_link(NestedElement& data) override {
    if (!mirror_) return HTMLJsonProcessor::add_link(data);
    return call_on_record(Step::kAddLink, data, [&] { HTMLJsonProcessor::add_link(data); });
  }
  NestedElement& add_index(NestedElement& data) override {
    if (!mirror_) return HTMLJsonProcessor::add_index(data);
    return call_on_record(Step::kAddIndex, data, [&] { HTMLJsonProcessor::add_index(data); });
  }
  NestedElement& handle_media(const Json& current, NestedElement& data) override {
    if (!mirror_) return HTMLJsonProcessor::handle_media(current, data);
    call(
        Step::kHandleMedia,
        [&](py::function& step) {
          py::object record = copy_to_python(data);
          NestedElement result = record_answer(step(mirror_->python_of(current), record), "handle_media");
          data = std::move(result);
        },
        [&] { HTMLJsonProcessor::handle_media(current, data); });
    return data;
  }
  std::vector<NestedElement> handle_table(const Json& current, NestedElement& data) override {
    if (!mirror_) return HTMLJsonProcessor::handle_table(current, data);
    return call(
        Step::kHandleTable,
        [&](py::function& step) {
          py::object record = copy_to_python(data);
          py::object result = step(mirror_->python_of(current), record);
          data = record.cast<NestedElement&>();
          constexpr const char* expected = "list[NestedElement]";
          if (!PyList_Check(result.ptr()) && !PyTuple_Check(result.ptr()))
            refuse_answer("handle_table", Py_TYPE(result.ptr())->tp_name, expected);
          std::vector<NestedElement> records;
          for (py::handle item : result) {
            if (!py::isinstance<NestedElement>(item))
              refuse_answer("handle_table",
                            std::string(Py_TYPE(result.ptr())->tp_name) + "[" + Py_TYPE(item.ptr())->tp_name + "]",
                            expected);
            records.push_back(item.cast<NestedElement&>());
          }
          return records;
        },
        [&] { return HTMLJsonProcessor::handle_table(current, data); });
  }

 private:
  // The step's replacement when the class has one, else the native step. Outside a walk of
  // Python's (no mirror of its nodes) every step is native.
  template <class Python, class Native>
  auto call(Step step, Python&& python, Native&& native) -> decltype(native()) {
    return steps_.call(static_cast<const HTMLJsonProcessor*>(this), step, std::forward<Python>(python),
                       std::forward<Native>(native));
  }
  template <class Native>
  void call_on_node(Step step, const Json& current, NestedElement& data, Native&& native) {
    call(
        step,
        [&](py::function& override) {
          py::object record = copy_to_python(data);
          override(mirror_->python_of(current), record);
          data = record.cast<NestedElement&>();
        },
        std::forward<Native>(native));
  }
  template <class Native>
  NestedElement& call_on_record(Step step, NestedElement& data, Native&& native) {
    call(
        step,
        [&](py::function& override) {
          NestedElement result = record_answer(override(copy_to_python(data)), PythonSteps<Step>::name(step));
          data = std::move(result);
        },
        std::forward<Native>(native));
    return data;
  }

  mutable PythonSteps<Step> steps_;
  NodeMirror* mirror_ = nullptr;
};

// Runs one step called from Python. Within a walk (a Python step calling its native version)
// the step does its own part and the walk goes on with the children it queued; called on its
// own, the step is a walk of its own and its queued children are walked before it returns.
template <class F>
auto run_step(HTMLJsonProcessor& self, F&& step) {
  auto* python_self = dynamic_cast<PyHTMLJsonProcessor*>(&self);
  if (python_self && python_self->mirror()) return step(*python_self->mirror());
  NodeMirror mirror;
  struct WalkScope {
    PyHTMLJsonProcessor* processor;
    ~WalkScope() {
      if (processor) processor->end_walk();
    }
  } scope{python_self};
  if (python_self) python_self->begin_walk(mirror);
  try {
    if constexpr (std::is_void_v<decltype(step(mirror))>) {
      step(mirror);
      self.walk_pending();
    } else {
      auto result = step(mirror);
      self.walk_pending();
      return result;
    }
  } catch (...) {
    self.discard_pending();
    throw;
  }
}

py::object python_elements(std::vector<sorvane::model::Element> elements) {
  return python_element_class().attr("from_list_dict")(to_python(sorvane::model::Element::to_list_dict(std::move(elements))));
}

void bind_html_json_processor(py::module_& root) {
  py::module_ m = native_module(root, "parser.html.nested.html_json_processor");
  py::class_<HTMLJsonProcessor, PyHTMLJsonProcessor> cls(
      m, "HTMLJsonProcessor", py::dynamic_attr(),
      "Walks the nested HTML tree of one page into numbered elements. Subclasses may override any "
      "step of the walk; the others stay native.");
  // The class itself makes the plain native walker; a Python subclass the one that can reach its
  // overrides.
  declare_constructor(cls, {}, [type = py::handle(cls)]() -> HTMLJsonProcessor* {
    if (py::type::handle_of(instance_under_construction()).is(type)) return new HTMLJsonProcessor();
    return new PyHTMLJsonProcessor();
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
      [](py::object self_object, py::object item) {
        auto& self = self_object.cast<HTMLJsonProcessor&>();
        std::vector<sorvane::model::Element> elements;
        auto* python_self = dynamic_cast<PyHTMLJsonProcessor*>(&self);
        NodeMirror mirror;
        if (python_self && python_self->begin_walk(mirror)) {
          struct WalkScope {
            PyHTMLJsonProcessor* processor;
            ~WalkScope() { processor->end_walk(); }
          } scope{python_self};
          const Json& tree = mirror.adopt(item);
          GilRelease release;
          elements = self.process_item(tree);
        } else {
          if (python_self) python_self->end_walk();
          const Json tree = tree_to_json(item);
          GilRelease release;
          elements = self.process_item(tree);
        }
        return python_elements(std::move(elements));
      },
      "The elements of one page; an empty list when the page failed (logged).");

  // The native steps, which a Python override reaches through super().
  using Self = HTMLJsonProcessor;
  declare_method(cls, "add_title_element", {parameter("item")}, [](py::object self_object, py::handle item) {
    auto& self = self_object.cast<Self&>();
    run_step(self, [&](NodeMirror& mirror) { self.Self::add_title_element(mirror.native_of(item)); });
  });
  // Each native step is named with its class (a member pointer would dispatch virtually).
  auto node_step = [&cls](const char* name, void (*step)(Self&, const Json&, NestedElement&)) {
    declare_method(cls, name, {parameter("current"), parameter("data")},
                   [step](Self& self, py::handle current, NestedElement& data) {
                     run_step(self, [&](NodeMirror& mirror) { step(self, mirror.native_of(current), data); });
                   });
  };
  node_step("extract_data", [](Self& s, const Json& c, NestedElement& d) { s.Self::extract_data(c, d); });
  node_step("handle_table_data", [](Self& s, const Json& c, NestedElement& d) { s.Self::handle_table_data(c, d); });
  node_step("handle_media_data", [](Self& s, const Json& c, NestedElement& d) { s.Self::handle_media_data(c, d); });
  node_step("handle_string_content",
            [](Self& s, const Json& c, NestedElement& d) { s.Self::handle_string_content(c, d); });
  node_step("handle_other_cases", [](Self& s, const Json& c, NestedElement& d) { s.Self::handle_other_cases(c, d); });
  declare_method(
      cls, "handle_current_tag", {parameter("current"), parameter("data")},
      [](py::object self_object, py::handle current, py::object data) {
        auto& self = self_object.cast<Self&>();
        NestedElement& record = record_from(data, "data");
        Json args = run_step(self, [&](NodeMirror& mirror) { return self.Self::handle_current_tag(mirror.native_of(current), record); });
        return py::make_tuple(data, to_python(args));
      },
      "Applies the node's own tag to the record; returns (data, args).");
  declare_method(
      cls, "handle_content", {parameter("current"), parameter("data"), parameter("args")},
      [](Self& self, py::handle current, const NestedElement& data, py::dict args) {
        Json native_args = to_json(args);
        run_step(self, [&](NodeMirror& mirror) { self.Self::handle_content(mirror.native_of(current), data, native_args); });
        for (auto it = native_args.begin(); it != native_args.end(); ++it) args[py::str(it.key())] = to_python(it.value());
      },
      "Walks the node's children, each with its own copy of the record.");
  declare_method(
      cls, "add_result", {parameter("data")},
      [](Self& self, NestedElement& data) { run_step(self, [&](NodeMirror&) { self.Self::add_result(data); }); },
      "Numbers the record and appends its element to the result.");
  // Steps that change the record's text and give the same record back.
  auto text_step = [&cls](const char* name, NestedElement& (*step)(Self&, NestedElement&), const char* doc) {
    declare_method(
        cls, name, {parameter("data")},
        [step](py::object self, py::object data) {
          Self& processor = self.cast<Self&>();
          step(processor, record_from(data, "data"));
          return data;
        },
        doc);
  };
  text_step("add_link", [](Self& s, NestedElement& d) -> NestedElement& { return s.Self::add_link(d); },
            "Wraps the text as a link to the record's \"link\", when it has one.");
  text_step("add_index", [](Self& s, NestedElement& d) -> NestedElement& { return s.Self::add_index(d); },
            "Puts the list marker before the text of a list item's first piece.");
  declare_method(
      cls, "handle_media", {parameter("current"), parameter("data")},
      [](py::object self_object, py::handle current, py::object data) {
        auto& self = self_object.cast<Self&>();
        NestedElement& record = record_from(data, "data");
        run_step(self, [&](NodeMirror& mirror) { self.Self::handle_media(mirror.native_of(current), record); });
        return data;
      });
  declare_method(
      cls, "handle_table", {parameter("current"), parameter("data")},
      [](Self& self, py::handle current, NestedElement& data) {
        return run_step(self, [&](NodeMirror& mirror) { return self.Self::handle_table(mirror.native_of(current), data); });
      },
      "The table's segments as records of pipe-table text.");
  // The table lines are steps of `handle_table`, and static methods to a caller, as the class
  // offers them.
  bind_steps<HTMLJsonProcessor>(cls);
  declare_static_method(
      cls, "print_row", {parameter("row"), parameter("col_size", py::none())},
      [](std::vector<std::string> row, std::optional<std::vector<std::int64_t>> col_size) {
        return HTMLJsonProcessor::print_row(row, col_size.value_or(std::vector<std::int64_t>{}));
      },
      "One pipe-table row, cells padded to their column widths.");
  declare_static_method(cls, "print_table_separator", {parameter("row")}, &HTMLJsonProcessor::print_table_separator,
                        "The separator line for the given column widths.");
  declare_replaceable_steps<HTMLJsonProcessorStep>(cls);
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
