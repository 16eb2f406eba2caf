#pragma once
// A node of the nested HTML loader's tree as the walk holds it. The walk queues children to visit
// after the step that found them has returned, so a node may keep its whole tree alive; a host
// that made the tree from objects of its own keeps those beside it (see HtmlTree).

#include <memory>
#include <utility>

#include "base/json.hpp"

namespace sorvane::parser::html::nested {

// What keeps a tree alive. A host derives from it to remember, beside the tree, what it made the
// tree from, so the nodes it hands out again are its caller's own.
class HtmlTree {
 public:
  virtual ~HtmlTree() = default;
};

class HtmlNode {
 public:
  // A node of a tree the caller keeps alive for as long as the walk runs.
  explicit HtmlNode(const Json& node) : node_(&node) {}
  // A node of `tree`, which it keeps alive.
  HtmlNode(std::shared_ptr<const HtmlTree> tree, const Json& node) : tree_(std::move(tree)), node_(&node) {}

  // A member of this node, at any depth, kept alive the same way.
  HtmlNode inner(const Json& member) const { return HtmlNode(tree_, member); }

  const Json& json() const { return *node_; }
  // What keeps the tree alive; null for a tree the caller keeps.
  const HtmlTree* tree() const { return tree_.get(); }

 private:
  std::shared_ptr<const HtmlTree> tree_;
  const Json* node_;
};

}  // namespace sorvane::parser::html::nested
