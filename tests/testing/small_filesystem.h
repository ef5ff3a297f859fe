// A small file system (tmpfs) mounted on a temporary folder for the life of the object, to test
// what the tool does when the disk is full. Mounting needs root; where it is not possible the
// object says why, and the test skips with that reason. Use one per test, on the test's thread.
#pragma once

#include <cstddef>
#include <string>

#include "testing/temp_dir.h"

namespace gleaner::testing {

class SmallFilesystem {
 public:
  // Mounts a tmpfs of `bytes` (rounded up to whole pages).
  explicit SmallFilesystem(size_t bytes);
  ~SmallFilesystem();
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  bool mounted() const { return mounted_; }
  // Why the file system could not be mounted (empty when it was).
  const std::string& reason() const { return reason_; }
  // The mount point.
  std::string str() const { return dir_.str(); }
  // Fills every free byte with the file "filler": the next write of data fails with ENOSPC,
  // while new empty files and folders can still be made.
  void Fill() const;

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace gleaner::testing
