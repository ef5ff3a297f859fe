#include "testing/nested_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace gleaner::testing {
namespace {

constexpr const char* kWrap = ".nest-wrap";

}  // namespace

NestedFolders::NestedFolders(const std::string& parent, const std::string& name, int levels) : name_(name) {
  make(parent, levels);
}

void NestedFolders::make(const std::string& parent, int levels) {
  const std::string& name = name_;
  parent_fd_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent_fd_, 0) << parent;
  ASSERT_EQ(::mkdirat(parent_fd_, name.c_str(), 0755), 0) << name;
  int leaf = ::openat(parent_fd_, (name + "/leaf.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(leaf, 0);
  ASSERT_EQ(::write(leaf, "deepest\n", 8), 8);
  ::close(leaf);
  const std::string inner = std::string(kWrap) + "/" + name;
  for (int level = 1; level < levels; ++level) {
    ASSERT_EQ(::mkdirat(parent_fd_, kWrap, 0755), 0);
    ASSERT_EQ(::renameat(parent_fd_, name.c_str(), parent_fd_, inner.c_str()), 0);
    ASSERT_EQ(::renameat(parent_fd_, kWrap, parent_fd_, name.c_str()), 0);
  }
}

NestedFolders::~NestedFolders() {
  if (parent_fd_ < 0) return;
  const std::string below = name_ + "/" + name_;
  // Each turn moves the level below the top out to a short name and removes the emptied top.
  for (;;) {
    if (::renameat(parent_fd_, below.c_str(), parent_fd_, kWrap) != 0) break;
    ::unlinkat(parent_fd_, name_.c_str(), AT_REMOVEDIR);
    ::renameat(parent_fd_, kWrap, parent_fd_, name_.c_str());
  }
  ::unlinkat(parent_fd_, (name_ + "/leaf.txt").c_str(), 0);
  ::unlinkat(parent_fd_, name_.c_str(), AT_REMOVEDIR);
  ::close(parent_fd_);
}

}  // namespace gleaner::testing
