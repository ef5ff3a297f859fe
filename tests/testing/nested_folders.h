// A chain of folders nested far deeper than a path can name (19,000 levels: "d/d/d/..."), made and
// removed cheaply with short names only: each level is wrapped around the ones made before it by
// two renames inside one folder. The deepest folder holds one file, "leaf.txt". The chain lives on
// a file system of its own (a tmpfs mounted on its top folder, where the tool may mount one), which
// makes and removes its folders in memory; elsewhere it is removed level by level from the bottom.
// Removed when the object dies (declare it after the TempDir that holds it, so that it goes
// first). Use on the test's thread.
#pragma once

#include <string>

namespace gleaner::testing {

class NestedFolders {
 public:
  // Makes <parent>/<name>, holding <name>/<name>/... `levels` folders in all (the top one
  // included). A failure fails the running test.
  NestedFolders(const std::string& parent, const std::string& name, int levels);
  ~NestedFolders();
  NestedFolders(const NestedFolders&) = delete;
  NestedFolders& operator=(const NestedFolders&) = delete;

 private:
  void make(int levels);

  std::string top_;
  std::string name_;
  bool mounted_ = false;
};

}  // namespace gleaner::testing
