// The nested HTML walk's nodes as the caller's own objects (common/html_node_converters.hpp).

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/gil.hpp"
#include "common/html_node_converters.hpp"
#include "common/json_conversion.hpp"

namespace sorvane::bindings {

using parser::html::nested::HtmlNode;
using parser::html::nested::HtmlTree;

Json html_tree_to_json(py::handle root) {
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

namespace {

class PythonTree;

// Which node of which living tree each of the caller's objects was last converted to. Read and
// changed with the GIL held only; a tree takes its own entries out as it dies, and holds their
// objects while it lives, so no address is reused under an entry.
struct Origin {
  std::weak_ptr<const PythonTree> tree;
  const PythonTree* owner;
  const Json* node;
};
std::unordered_map<PyObject*, Origin>& origins() {
  static auto* map = new std::unordered_map<PyObject*, Origin>();  // outlives every tree
  return *map;
}

class PythonTree : public HtmlTree, public std::enable_shared_from_this<PythonTree> {
 public:
  explicit PythonTree(Json root) : root_(std::move(root)) {}
  ~PythonTree() override {
    // The last node may go on a thread that gave the GIL up inside the walk.
    GilAcquire gil;
    auto& map = origins();
    for (auto& [node, object] : python_)
      if (auto it = map.find(object.ptr()); it != map.end() && it->second.owner == this) map.erase(it);
    python_.clear();
  }

  // Pairs every container of the tree with the object it came from. Done once the tree is whole:
  // a growing tree may still move its members.
  HtmlNode pair_with(py::handle root) {
    std::vector<std::pair<const Json*, PyObject*>> stack{{&root_, root.ptr()}};
    auto& map = origins();
    const std::shared_ptr<const PythonTree> self = shared_from_this();
    while (!stack.empty()) {
      auto [node, object] = stack.back();
      stack.pop_back();
      // Values of other kinds (records) were converted whole: they have no members to pair.
      if (!node->is_structured() || !(PyDict_Check(object) || PyList_Check(object) || PyTuple_Check(object))) continue;
      python_[node] = py::reinterpret_borrow<py::object>(object);
      map[object] = Origin{self, this, node};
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
    return HtmlNode(self, root_);
  }

  py::object python_of(const Json& node) const {
    if (auto it = python_.find(&node); it != python_.end()) return it->second;
    return to_python(node);
  }

 private:
  Json root_;
  std::unordered_map<const Json*, py::object> python_;
};

// Whether `value` still matches `node`, containers `levels` deep by their members and below that
// by identity.
bool unchanged(py::handle value, const Json& node, int levels) {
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
  auto it = origins().find(ptr);
  if (it == origins().end() || it->second.node != &node) return false;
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

}  // namespace

HtmlNode mirrored_html_tree(py::handle root) {
  auto tree = std::make_shared<PythonTree>(html_tree_to_json(root));
  return tree->pair_with(root);
}

HtmlNode html_node_of(py::handle value) {
  if (auto it = origins().find(value.ptr()); it != origins().end()) {
    std::shared_ptr<const PythonTree> tree = it->second.tree.lock();
    const Json* node = it->second.node;
    if (tree && unchanged(value, *node, 2)) return HtmlNode(tree, *node);
  }
  return mirrored_html_tree(value);
}

py::object python_of(const HtmlNode& node) {
  if (const auto* tree = dynamic_cast<const PythonTree*>(node.tree())) return tree->python_of(node.json());
  return to_python(node.json());
}

}  // namespace sorvane::bindings
