// A fake /proc tree for tests, installed as the process-wide system while the object lives:
// a machine with two cores and 8 GiB, and the processes a test adds. Use one per test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace gleaner::testing {

class FakeProc {
 public:
  FakeProc();
  ~FakeProc();  // restores the real system
  FakeProc(const FakeProc&) = delete;
  FakeProc& operator=(const FakeProc&) = delete;

  // Adds a process whose arguments are `command_line` split at spaces, run by `uid` (root unless
  // given; its gid is the same number, without supplementary groups), with 9 threads;
  // `executable`, when given, is the target of its "exe" link.
  void AddProcess(int pid, const std::string& command_line, const std::string& executable = "",
                  uint32_t uid = 0);
  // As AddProcess, with the argument vector given (arguments may hold spaces).
  void AddProcessArgs(int pid, const std::vector<std::string>& args, const std::string& executable = "",
                      uint32_t uid = 0);
  // The tree's folder, for entries a test lays out itself.
  const TempDir& root() const { return root_; }

 private:
  TempDir root_;
};

}  // namespace gleaner::testing
