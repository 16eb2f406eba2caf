// The HTML loaders' pages written out as Python values. Every element's metadata of the flat
// loader starts with the page's head keys: when the head holds only immutable values its
// dictionary is made once and each element's metadata starts as a shallow copy of it, so the
// head's texts are one str shared by every element.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/interruption.hpp"
#include "common/collector_hiding.hpp"
#include "loader_html_python.hpp"
#include "sorvane/loader/html/flat/html_flat_loader.hpp"
#include "sorvane/loader/html/nested/html_nested_loader.hpp"
#include "sorvane/utils/html_constants.hpp"

namespace sorvane::bindings {

namespace {

using loader::html::flat::FlatItem;
using loader::html::flat::HTMLFlatLoader;
using loader::html::nested::HTMLNestedLoader;
using loader::html::nested::NestedTree;
using sorvane::utils::ContentDataKeys;
using sorvane::utils::HTMLTags;
using sorvane::utils::MetaDataKeys;
using sorvane::utils::ItemDataKeys;

// Whether no value of the mapping is a list, a mapping or a held object: a dictionary of such
// values may be shared by shallow copies without one element's change showing in another.
bool immutable_values(const Json& head) {
  for (auto it = head.begin(); it != head.end(); ++it)
    if (it->is_structured() || it->is_binary()) return false;
  return true;
}

py::object steal(PyObject* object) {
  if (!object) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

py::list new_list(size_t size) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(size));
  if (!list) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(list);
}

void set_item(PyObject* dict, const py::object& key, const py::object& value) {
  if (PyDict_SetItem(dict, key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

// Hides a complete list or dict of the result from the collector (collector_hiding.hpp); the
// writer shows the whole result to it once, before handing it over.
void hide(const py::object& container) {
  if (PyDict_CheckExact(container.ptr()) || PyList_CheckExact(container.ptr())) hide_from_collector(container.ptr());
}

// A list left with empty slots would crash whoever reads it: a miscount is an error instead (a
// list dropped half filled is safe, its empty slots are skipped).
[[noreturn]] void throw_miscounted() { throw std::logic_error("the nested tree miscounted an element's children"); }

class FlatWriter {
 public:
  FlatWriter(const Json* head, PythonValueBuilder& build, std::vector<FlatPageWriter::Made>& made)
      : made_(made),
        build_(build),
        text_(build_.key("text")),
        structure_(build_.key("structure")),
        metadata_(build_.key("metadata")),
        head_(head) {
    if (head_ && head_->is_object() && immutable_values(*head_)) head_dict_ = build_(*head_);
  }

  py::object title(const Json& elements) { return build_(elements); }

  py::object element(FlatItem&& item) {
    py::object out = steal(PyDict_New());
    set_item(out.ptr(), text_, utf8_to_text(item.text));
    set_item(out.ptr(), structure_, name(item.structure));
    FlatPageWriter::Made made{out.ptr(), nullptr, nullptr};
    const py::object metadata = this->metadata(std::move(item), made.path);
    made.metadata = metadata.ptr();
    set_item(out.ptr(), metadata_, metadata);
    hide(out);
    made_.push_back(made);
    return out;
  }

 private:
  // `path`: set to the tag path's list when the metadata holds it and otherwise plain values.
  py::object metadata(FlatItem&& item, PyObject*& path) {
    if (!head_dict_ || item.shared_head != head_) return build_(std::move(item).full_metadata());
    py::object out = steal(PyDict_Copy(head_dict_.ptr()));
    PyObject* tags = nullptr;
    bool plain = true;
    // Complete once its keys are in: each container put in tracks it again.
    for (auto it = item.metadata.begin(); it != item.metadata.end(); ++it) {
      const std::string& key = it.key();
      if (key == ItemDataKeys::HTML_TAGS && item.has_tags) {
        const py::object list = this->path(item);
        tags = list.ptr();
        set_item(out.ptr(), build_.key(key), list);
      } else if (key == ItemDataKeys::ROW_ITEM && item.has_cells) {
        plain = false;
        set_item(out.ptr(), build_.key(key), build_(item.cells_json()));
      } else {
        plain = plain && !it->is_structured() && !it->is_binary();
        set_item(out.ptr(), build_.key(key), build_(it.value()));
      }
    }
    hide(out);
    if (plain) path = tags;
    return out;
  }

  // The tag path, outermost first (the item keeps it innermost first).
  py::object path(const FlatItem& item) {
    py::object out = steal(PyList_New(static_cast<Py_ssize_t>(item.tags.size())));
    hide(out);
    Py_ssize_t index = 0;
    for (auto tag = item.tags.rbegin(); tag != item.tags.rend(); ++tag)
      PyList_SET_ITEM(out.ptr(), index++, name(*tag).inc_ref().ptr());
    return out;
  }

  // The one str of a tag name or structure.
  const py::object& name(std::string_view text) {
    const auto found = names_.find(text);
    if (found != names_.end()) return found->second;
    return names_.emplace(std::string(text), utf8_to_text(text)).first->second;
  }

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };

  std::vector<FlatPageWriter::Made>& made_;
  PythonValueBuilder& build_;
  py::object text_, structure_, metadata_;
  const Json* head_;
  py::object head_dict_;
  std::unordered_map<std::string, py::object, TextHash, std::equal_to<>> names_;
};

// Writes the nested tree's items in the order of the steps prepared for it. Every list is made
// at its final size (the tree counts each element's children) and each item is put in its
// slot; each tag or class name becomes one str, found again by its number, and each text that
// recurs one str, found again by the step that made it.
class NestedWriter {
 public:
  NestedWriter(const NestedTree& tree, std::vector<NestedPageWriter::Step>& steps, PythonValueBuilder& build)
      : tree_(tree),
        steps_(steps),
        build_(build),
        tag_(build_.key(std::string(ContentDataKeys::TAG))),
        href_(build_.key(std::string(ContentDataKeys::HREF))),
        class_(build_.key(std::string(ContentDataKeys::CLASS))),
        content_(build_.key(std::string(ContentDataKeys::CONTENT))),
        metadata_(build_.key(std::string(MetaDataKeys::METADATA))),
        text_tag_(build_.text(HTMLTags::TEXT)) {}

  py::list write(const Json& metadata) {
    const auto& nodes = tree_.nodes();
    if (nodes.empty()) return py::list();
    names_.assign(tree_.name_count(), py::object());
    py::list out = new_list(nodes.front().children);
    for (size_t i = 0; i < steps_.size(); ++i) {
      base::poll_stop();  // a long page makes many items; a list dropped half filled is safe
      fetch_ahead(i);
      NestedPageWriter::Step& step = steps_[i];
      const NestedTree::Node& node = nodes[step.node];
      py::object item;
      if (node.kind == NestedTree::Kind::Text) {
        item = steal(PyDict_New());
        set_item(item.ptr(), tag_, text_tag_);
        const py::object text = step.same_text == NestedPageWriter::NONE
                                    ? py::object(utf8_to_text(tree_.text(node)))
                                    : py::reinterpret_borrow<py::object>(steps_[step.same_text].made);
        step.made = text.ptr();  // kept alive by the item, which the result holds
        set_item(item.ptr(), content_, text);
      } else if (node.kind == NestedTree::Kind::Leaf) {
        item = build_(tree_.leaf(node));
      } else {
        item = steal(PyDict_New());
        set_item(item.ptr(), tag_, node.has_tag ? name(node.tag) : py::none());
        if (node.has_href) set_item(item.ptr(), href_, build_.text(tree_.href(node)));
        set_item(item.ptr(), class_, node.has_class ? name(node.class_) : py::none());
        py::list list = new_list(node.children);
        hide(list);  // filled in place later, which leaves it hidden
        step.made = list.ptr();
        set_item(item.ptr(), content_, list);
      }
      // The page metadata is the last key of the result's first node.
      if (step.node == 1) set_item(item.ptr(), metadata_, build_(metadata));
      hide(item);
      PyObject* parent = NestedPageWriter::parent_of(steps_, step, out.ptr());
      if (step.index >= PyList_GET_SIZE(parent)) throw_miscounted();
      PyList_SET_ITEM(parent, step.index, item.release().ptr());
    }
    return out;
  }

 private:
  // How far ahead the node and the text of a coming step are asked for: far enough for the
  // memory to answer while the items between are made.
  static constexpr size_t NODES_AHEAD = 16;
  static constexpr size_t TEXTS_AHEAD = 8;
  static constexpr size_t SLOTS_AHEAD = 4;

  void fetch_ahead(size_t i) const {
    const auto& nodes = tree_.nodes();
    if (i + NODES_AHEAD < steps_.size()) __builtin_prefetch(&nodes[steps_[i + NODES_AHEAD].node]);
    if (i + TEXTS_AHEAD < steps_.size()) {
      const NestedPageWriter::Step& step = steps_[i + TEXTS_AHEAD];
      const NestedTree::Node& node = nodes[step.node];
      if (node.kind == NestedTree::Kind::Text) __builtin_prefetch(tree_.text(node).data());
      if (step.parent != NestedPageWriter::ROOT) __builtin_prefetch(&steps_[step.parent]);
    }
    // The slot of the parent's list the item goes into, once the parent's step is at hand.
    if (i + SLOTS_AHEAD < steps_.size()) {
      const NestedPageWriter::Step& step = steps_[i + SLOTS_AHEAD];
      if (step.parent != NestedPageWriter::ROOT && steps_[step.parent].made)
        __builtin_prefetch(&PyList_GET_ITEM(steps_[step.parent].made, step.index), 1);
    }
  }

  const py::object& name(std::uint32_t number) {
    py::object& made = names_[number];
    if (!made) made = build_.text(tree_.name(number));
    return made;
  }

  const NestedTree& tree_;
  std::vector<NestedPageWriter::Step>& steps_;
  PythonValueBuilder& build_;
  py::object tag_, href_, class_, content_, metadata_, text_tag_;
  std::vector<py::object> names_;
};

}  // namespace

void NestedPageWriter::prepare(const HTMLNestedLoader::Page& page) {
  const auto& nodes = page.tree.nodes();
  if (nodes.size() >= ROOT) throw std::length_error("too many nodes in the nested tree");
  steps_.clear();
  if (nodes.empty()) return;
  steps_.reserve(nodes.size());
  // The steps still to take, the next on top: queuing an element's children in document order
  // makes its last child the next step, and each child's own children come before its
  // preceding sibling.
  std::vector<Step> pending;
  const auto queue_children = [&](std::uint32_t element, std::uint32_t step) {
    const size_t end = nodes[element].end;
    std::uint32_t index = 0;
    for (size_t child = element + size_t{1}; child < end; child = nodes[child].end) {
      if (index == nodes[element].children || nodes[child].end <= child || nodes[child].end > end) throw_miscounted();
      pending.push_back({static_cast<std::uint32_t>(child), step, index++, NONE, nullptr});
    }
    if (index != nodes[element].children) throw_miscounted();
  };
  queue_children(0, ROOT);
  while (!pending.empty()) {
    base::poll_stop();
    const Step step = pending.back();
    pending.pop_back();
    steps_.push_back(step);
    if (nodes[step.node].kind == NestedTree::Kind::Element)
      queue_children(step.node, static_cast<std::uint32_t>(steps_.size() - 1));
  }
  // A text met again names the first step that wrote it.
  std::unordered_map<std::string_view, std::uint32_t> first_steps;
  for (size_t i = 0; i < steps_.size(); ++i) {
    base::poll_stop();
    const NestedTree::Node& node = nodes[steps_[i].node];
    if (node.kind != NestedTree::Kind::Text) continue;
    const auto [first, fresh] = first_steps.try_emplace(page.tree.text(node), static_cast<std::uint32_t>(i));
    if (!fresh) steps_[i].same_text = first->second;
  }
}

py::list NestedPageWriter::write(const HTMLNestedLoader::Page& page, PythonValueBuilder& build) {
  LargeResultScope large_result;
  build.hide_containers();
  return NestedWriter(page.tree, steps_, build).write(page.metadata);
}

py::list FlatPageWriter::write(HTMLFlatLoader::Page& page, PythonValueBuilder& build) {
  LargeResultScope large_result;
  build.hide_containers();
  made_.clear();
  FlatWriter write(page.head.get(), build, made_);
  const py::object title = write.title(page.title);
  if (!PyList_Check(title.ptr())) throw std::logic_error("the page title is not a list of elements");
  const Py_ssize_t leading = PyList_GET_SIZE(title.ptr());
  py::list result = new_list(static_cast<size_t>(leading) + page.items.size());
  PyObject* out = result.ptr();
  for (Py_ssize_t i = 0; i < leading; ++i) {
    PyObject* element = PyList_GET_ITEM(title.ptr(), i);
    Py_INCREF(element);
    PyList_SET_ITEM(out, i, element);
  }
  // Last element first (loader_html_python.hpp says why).
  for (size_t i = page.items.size(); i-- > 0;)
    PyList_SET_ITEM(out, leading + static_cast<Py_ssize_t>(i), write.element(std::move(page.items[i])).release().ptr());
  leading_ = leading;
  return result;
}

// The record of every element, made while the GIL is free.
void FlatPageWriter::prepare(const HTMLFlatLoader::Page& page) { made_.reserve(page.items.size()); }

// As show_to_collector would, without walking the members of the elements whose make-up the
// writer knows: an element's dict holds its metadata's, which holds the tag path, so all three
// are tracked.
void FlatPageWriter::show(PyObject* result) const {
  for (const Made& made : made_) {
    if (!made.path) continue;
    show_container(made.element);
    show_container(made.metadata);
    show_container(made.path);
  }
  for (const Made& made : made_)
    if (!made.path) show_to_collector(made.element);
  for (Py_ssize_t i = 0; i < leading_; ++i) show_to_collector(PyList_GET_ITEM(result, i));
}

// As show_to_collector would, without walking the members of every dict to learn what it holds:
// the steps tell. Every content list, and every element's dict (it holds its list), is tracked;
// a text's dict holds only strs and stays untracked, as the interpreter keeps such a dict. The
// first node (it holds the page metadata) and the base elements' dicts were made by the value
// builder and are walked. The page is gone by now, so a step's kind is read from what it made:
// an element's content list, a text's str, nothing for a base element.
void NestedPageWriter::show(PyObject* result) const {
  std::vector<PyObject*> walked;  // after the rest, so that the walks stop at tracked lists
  for (const Step& step : steps_) {
    const bool element = step.made && PyList_CheckExact(step.made);
    const bool leaf = !step.made;
    if (!element && !leaf && step.node != 1) continue;
    PyObject* item = PyList_GET_ITEM(parent_of(steps_, step, result), step.index);
    if (element) {
      show_container(step.made);
      show_container(item);
    }
    if (step.node == 1 || leaf) walked.push_back(item);
  }
  for (PyObject* item : walked) show_to_collector(item);
}

}  // namespace sorvane::bindings
