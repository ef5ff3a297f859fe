/*
 * Builds a tree of owned child nodes and renders it depth first. Each level passes its children a
 * prefix that carries a vertical bar for every ancestor that still has siblings below it.
 */
#include "base/text_tree.h"

namespace gleaner::text_tree {

Node& Node::Add(std::string label) {
  children_.push_back(std::make_unique<Node>(std::move(label)));
  return *children_.back();
}

Node& Node::AddWithMeta(std::string meta, std::string label) {
  children_.push_back(std::make_unique<Node>(std::move(label), std::move(meta)));
  return *children_.back();
}

std::string Node::Render() const {
  std::string out = label_;
  out += '\n';
  renderChildren("", out);
  return out;
}

void Node::renderChildren(const std::string& prefix, std::string& out) const {
  for (size_t i = 0; i < children_.size(); ++i) {
    const Node& child = *children_[i];
    bool last = i + 1 == children_.size();
    out += prefix;
    out += last ? "└── " : "├── ";
    if (!child.meta_.empty()) {
      out += '[';
      out += child.meta_;
      out += "]  ";
    }
    out += child.label_;
    out += '\n';
    // Below a last child the prefix gains blanks, otherwise "│   ", so a bar continues only while
    // a later sibling follows.
    child.renderChildren(prefix + (last ? "    " : "│   "), out);
  }
}

}  // namespace gleaner::text_tree
