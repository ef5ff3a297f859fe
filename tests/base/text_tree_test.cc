#include "base/text_tree.h"

#include <gtest/gtest.h>

namespace gleaner::text_tree {
namespace {

TEST(TextTreeTest, RootOnly) { EXPECT_EQ(Node(".").Render(), ".\n"); }

TEST(TextTreeTest, NestedNodesKeepOrderAndShowMeta) {
  Node root("/opt/vorn");
  Node& apps = root.AddWithMeta("2", "apps");
  apps.Add("a.txt (2021-06-01T10:15:00Z)");
  apps.Add("b").Add("deep");
  root.Add("zlast");
  EXPECT_EQ(root.Render(),
            "/opt/vorn\n"
            "├── [2]  apps\n"
            "│   ├── a.txt (2021-06-01T10:15:00Z)\n"
            "│   └── b\n"
            "│       └── deep\n"
            "└── zlast\n");
}

}  // namespace
}  // namespace gleaner::text_tree
