// A fake /proc tree for tests, and the system that reads it (give system() to the test's
// environment): a machine with two cores and 8 GiB, and the processes a test adds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"
#include "testing/temp_dir.h"

namespace gleaner::testing {

class FakeProc {
 public:
  FakeProc();
  ~FakeProc();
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
  // The system reading this tree.
  platform::System& system() { return *system_; }

 private:
  TempDir root_;
  std::unique_ptr<platform::System> system_;
};

}  // namespace gleaner::testing
