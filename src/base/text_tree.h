// A text tree printer: a root label, then one line per node below its parent, drawn with box
// glyphs, siblings in the order they were added. A node may carry a meta value that is printed in
// square brackets before its label ("[3]  logs"). Not thread-safe: build and render on one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace gleaner::text_tree {

class Node {
 public:
  explicit Node(std::string label, std::string meta = "")
      : label_(std::move(label)), meta_(std::move(meta)) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Adds a child and returns it (owned by this node; valid while the tree lives).
  Node& Add(std::string label);
  // Adds a child with a meta value shown as "[meta]  label".
  Node& AddWithMeta(std::string meta, std::string label);

  const std::string& label() const { return label_; }
  const std::vector<std::unique_ptr<Node>>& children() const { return children_; }

  // The subtree as text: this node's label on the first line, then the descendants, each line
  // ending in "\n".
  std::string Render() const;

 private:
  void renderChildren(const std::string& prefix, std::string& out) const;

  std::string label_;
  std::string meta_;
  std::vector<std::unique_ptr<Node>> children_;
};

}  // namespace gleaner::text_tree
