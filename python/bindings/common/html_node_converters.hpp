#pragma once
// Nodes of the nested HTML walk (parser::html::nested::HtmlNode) between Python and the core. A
// tree converted from the caller's objects remembers which object each node came from: a node
// handed back to Python is the caller's own object, and a caller's object handed in again finds
// its node without converting the subtree anew, unless it was changed since (checked two levels
// deep; below that, a node handed to a step is checked again when it is handed in itself).

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "base/json.hpp"
#include "common/bound_call.hpp"
#include "common/record_converters.hpp"
#include "sorvane/parser/html/nested/html_node.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// The nested loader's tree in JSON form without recursion (a page may nest far deeper than the
// native stack allows). A container met again inside itself is refused.
Json html_tree_to_json(py::handle root);

// A tree converted from `root` that remembers the caller's objects, and its root node.
parser::html::nested::HtmlNode mirrored_html_tree(py::handle root);
// The node of a tree made from `value` earlier and unchanged since, else a new mirrored tree.
parser::html::nested::HtmlNode html_node_of(py::handle value);
// The caller's object `node` was made from, else a new Python value of it.
py::object python_of(const parser::html::nested::HtmlNode& node);

template <>
inline constexpr bool converted_by_value<parser::html::nested::HtmlNode> = true;
template <>
struct Converter<parser::html::nested::HtmlNode> {
  static std::string annotation() { return "Any"; }
  static bool load(py::handle value, std::optional<parser::html::nested::HtmlNode>& out) {
    out.emplace(html_node_of(value));
    return true;
  }
};
template <>
struct HostValue<parser::html::nested::HtmlNode> {
  static py::object of(const parser::html::nested::HtmlNode& node) { return python_of(node); }
};

}  // namespace sorvane::bindings
