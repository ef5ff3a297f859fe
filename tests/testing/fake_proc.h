// A fake /proc tree for tests, installed as the process-wide system while the object lives:
// a machine with two cores and 8 GiB, and the processes a test adds. Use one per test.
#pragma once

#include <string>

#include "testing/temp_dir.h"

namespace gleaner::testing {

class FakeProc {
 public:
  FakeProc();
  ~FakeProc();  // restores the real system
  FakeProc(const FakeProc&) = delete;
  FakeProc& operator=(const FakeProc&) = delete;

  // Adds a process whose arguments are `command_line` split at spaces, owned by root.
  void AddProcess(int pid, const std::string& command_line);

 private:
  TempDir root_;
};

}  // namespace gleaner::testing
