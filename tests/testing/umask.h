// Sets the process's file-creation mask for the life of the object, then restores the old one.
// The mask is process-wide: use it on the test's thread, with no other threads creating files.
#pragma once

#include <sys/types.h>

namespace gleaner::testing {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

}  // namespace gleaner::testing
