/*
 * Makes and removes the chain only with calls relative to an open folder descriptor, so no path
 * passes two short names. When running as root and the mount succeeds, a tmpfs on the top folder
 * lets the destructor drop the whole chain by unmounting it.
 */
#include "testing/nested_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gleaner::testing {
namespace {

constexpr const char* kWrap = ".nest-wrap";

}  // namespace

NestedFolders::NestedFolders(const std::string& parent, const std::string& name, int levels)
    : top_(parent + "/" + name), name_(name) {
  make(levels);
}

// gtest's ASSERT macros return from a function that returns void, which is why these steps are
// here rather than in the constructor.
void NestedFolders::make(int levels) {
  ASSERT_EQ(::mkdir(top_.c_str(), 0755), 0) << top_;
  mounted_ = ::geteuid() == 0 &&
             ::mount("tmpfs", top_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0755") == 0;
  int top = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0) << top_;
  // The chain below the top folder grows from its deepest folder up.
  const std::string inner = std::string(kWrap) + "/" + name_;
  std::string deepest = levels > 1 ? name_ : ".";
  if (levels > 1) {
    ASSERT_EQ(::mkdirat(top, name_.c_str(), 0755), 0);
  }
  int leaf = ::openat(top, (deepest + "/leaf.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(leaf, 0);
  ASSERT_EQ(::write(leaf, "deepest\n", 8), 8);
  ::close(leaf);
  // Each pass moves <name> into a new wrapper folder and renames the wrapper to <name>, adding a
  // level: with levels = 3, top/name/leaf.txt becomes top/name/name/leaf.txt. With levels = 1 the
  // leaf is in the top folder and no pass runs.
  for (int level = 2; level < levels; ++level) {
    ASSERT_EQ(::mkdirat(top, kWrap, 0755), 0);
    ASSERT_EQ(::renameat(top, name_.c_str(), top, inner.c_str()), 0);
    ASSERT_EQ(::renameat(top, kWrap, top, name_.c_str()), 0);
  }
  ::close(top);
}

NestedFolders::~NestedFolders() {
  if (mounted_) {
    ::umount2(top_.c_str(), MNT_DETACH);
    ::rmdir(top_.c_str());
    return;
  }
  // Down to the deepest folder, holding one folder open at a time, then up, removing each level.
  int at = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return;
  int depth = 0;
  // depth counts the levels below the top; O_NOFOLLOW stops the descent at anything that is not a
  // real folder.
  for (int next; (next = ::openat(at, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0;
       ++depth) {
    ::close(at);
    at = next;
  }
  ::unlinkat(at, "leaf.txt", 0);
  for (; depth > 0; --depth) {
    // Going up through ".." removes the child just left without naming a long path.
    int parent = ::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    if (parent < 0) return;
    ::unlinkat(parent, name_.c_str(), AT_REMOVEDIR);
    at = parent;
  }
  ::close(at);
  ::rmdir(top_.c_str());
}

}  // namespace gleaner::testing
