// The flat HTML loader's page written out as Python values directly from its items, without a
// JSON form in between. Every element's metadata starts with the page's head keys: when the
// head holds only immutable values its dictionary is made once and each element's metadata
// starts as a shallow copy of it, so the head's texts are one str shared by every element.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/json_conversion.hpp"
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

void set_item(PyObject* dict, const py::object& key, const py::object& value) {
  if (PyDict_SetItem(dict, key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

class FlatWriter {
 public:
  FlatWriter(const Json* head, PythonValueBuilder& build)
      : build_(build),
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
    set_item(out.ptr(), structure_, build_.text(item.structure));
    set_item(out.ptr(), metadata_, metadata(std::move(item)));
    return out;
  }

 private:
  py::object metadata(FlatItem&& item) {
    if (!head_dict_ || item.shared_head != head_) return build_(std::move(item).full_metadata());
    py::object out = steal(PyDict_Copy(head_dict_.ptr()));
    for (auto it = item.metadata.begin(); it != item.metadata.end(); ++it) {
      const std::string& key = it.key();
      if (key == ItemDataKeys::HTML_TAGS && item.has_tags) set_item(out.ptr(), build_.key(key), path(item));
      else if (key == ItemDataKeys::ROW_ITEM && item.has_cells) set_item(out.ptr(), build_.key(key), build_(item.cells_json()));
      else set_item(out.ptr(), build_.key(key), build_(it.value()));
    }
    return out;
  }

  // The tag path, outermost first (the item keeps it innermost first).
  py::object path(const FlatItem& item) {
    py::object out = steal(PyList_New(static_cast<Py_ssize_t>(item.tags.size())));
    Py_ssize_t index = 0;
    for (auto tag = item.tags.rbegin(); tag != item.tags.rend(); ++tag)
      PyList_SET_ITEM(out.ptr(), index++, build_.text(*tag).release().ptr());
    return out;
  }

  PythonValueBuilder& build_;
  py::object text_, structure_, metadata_;
  const Json* head_;
  py::object head_dict_;
};

// The nested tree written out as Python values. Every list is made at its final size (the tree
// counts each element's children) and each item is put in its slot; each tag or class name
// becomes one str, found again by its number. Items are made last sibling first, each before
// its children: the order in which Python frees them (a list drops its items from the last one
// back), so that dropping the result walks its memory the way it was filled rather than against
// it. That takes about 40% less time, all of it with the GIL held.
class NestedWriter {
 public:
  explicit NestedWriter(PythonValueBuilder& build)
      : build_(build),
        tag_(build_.key(std::string(ContentDataKeys::TAG))),
        href_(build_.key(std::string(ContentDataKeys::HREF))),
        class_(build_.key(std::string(ContentDataKeys::CLASS))),
        content_(build_.key(std::string(ContentDataKeys::CONTENT))),
        metadata_(build_.key(std::string(MetaDataKeys::METADATA))),
        text_tag_(build_.text(HTMLTags::TEXT)) {}

  py::list write(const NestedTree& tree, const Json& metadata) {
    const auto& nodes = tree.nodes();
    names_.assign(tree.name_count(), py::object());
    py::list out = new_list(nodes.front().children);
    std::vector<Slot> pending;
    queue_children(nodes, 0, out.ptr(), pending);
    while (!pending.empty()) {
      const Slot slot = pending.back();
      pending.pop_back();
      const NestedTree::Node& node = nodes[slot.node];
      py::object item;
      PyObject* children = nullptr;
      if (node.kind == NestedTree::Kind::Text) {
        item = steal(PyDict_New());
        set_item(item.ptr(), tag_, text_tag_);
        set_item(item.ptr(), content_, build_.text(tree.text(node)));
      } else if (node.kind == NestedTree::Kind::Leaf) {
        item = build_(tree.leaf(node));
      } else {
        item = steal(PyDict_New());
        set_item(item.ptr(), tag_, node.has_tag ? name(tree, node.tag) : py::none());
        if (node.has_href) set_item(item.ptr(), href_, build_.text(tree.href(node)));
        set_item(item.ptr(), class_, node.has_class ? name(tree, node.class_) : py::none());
        py::list list = new_list(node.children);
        children = list.ptr();
        set_item(item.ptr(), content_, list);
      }
      // The page metadata is the last key of the result's first node.
      if (slot.node == 1) set_item(item.ptr(), metadata_, build_(metadata));
      PyList_SET_ITEM(slot.list, slot.index, item.release().ptr());
      if (children) queue_children(nodes, slot.node, children, pending);
    }
    return out;
  }

 private:
  // Where a node's item goes: its parent's list (owned by the parent's item, or the result)
  // and its place there.
  struct Slot {
    size_t node;
    PyObject* list;
    Py_ssize_t index;
  };

  static py::list new_list(size_t size) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(size));
    if (!list) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(list);
  }

  // Queues the children of `parent` in document order, so that the last comes off first. A list
  // left with empty slots would crash whoever reads it: a miscount is an error instead (a list
  // dropped half filled is safe, its empty slots are skipped).
  static void queue_children(const std::vector<NestedTree::Node>& nodes, size_t parent, PyObject* list,
                             std::vector<Slot>& pending) {
    const size_t end = nodes[parent].end;
    const Py_ssize_t size = PyList_GET_SIZE(list);
    Py_ssize_t index = 0;
    for (size_t child = parent + 1; child < end; child = nodes[child].end) {
      if (index == size || nodes[child].end <= child || nodes[child].end > end) throw_miscounted();
      pending.push_back({child, list, index++});
    }
    if (index != size) throw_miscounted();
  }
  [[noreturn]] static void throw_miscounted() {
    throw std::logic_error("the nested tree miscounted an element's children");
  }

  const py::object& name(const NestedTree& tree, std::uint32_t number) {
    py::object& made = names_[number];
    if (!made) made = build_.text(tree.name(number));
    return made;
  }

  PythonValueBuilder& build_;
  py::object tag_, href_, class_, content_, metadata_, text_tag_;
  std::vector<py::object> names_;
};

}  // namespace

py::list nested_page_to_python(const HTMLNestedLoader::Page& page, PythonValueBuilder& build) {
  LargeResultScope large_result;
  return NestedWriter(build).write(page.tree, page.metadata);
}

py::list flat_page_to_python(HTMLFlatLoader::Page& page, PythonValueBuilder& build) {
  LargeResultScope large_result;
  FlatWriter write(page.head.get(), build);
  const py::object title = write.title(page.title);
  if (!PyList_Check(title.ptr())) throw std::logic_error("the page title is not a list of elements");
  const Py_ssize_t leading = PyList_GET_SIZE(title.ptr());
  PyObject* out = PyList_New(leading + static_cast<Py_ssize_t>(page.items.size()));
  if (!out) throw py::error_already_set();
  py::list result = py::reinterpret_steal<py::list>(out);
  for (Py_ssize_t i = 0; i < leading; ++i) {
    PyObject* element = PyList_GET_ITEM(title.ptr(), i);
    Py_INCREF(element);
    PyList_SET_ITEM(out, i, element);
  }
  // Last element first, as in NestedWriter: Python frees a list's items from the last one back.
  for (size_t i = page.items.size(); i-- > 0;)
    PyList_SET_ITEM(out, leading + static_cast<Py_ssize_t>(i), write.element(std::move(page.items[i])).release().ptr());
  return result;
}

}  // namespace sorvane::bindings
