// A fake /proc tree for tests, and the system that reads it (give system() to the test's
// environment): a machine with two cores and 8 GiB, and the processes a test adds.
#pragma once

#include <cstdint>
#include <map>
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
  // Makes `parent` the parent of the process `pid` (added before; every process starts as a child
  // of process 1).
  void SetParent(int pid, int parent);
  // The tree's folder, for entries a test lays out itself.
  const TempDir& root() const { return root_; }
  // The system reading this tree.
  platform::System& system() { return *system_; }

 private:
  void writeStatus(int pid) const;

  TempDir root_;
  std::unique_ptr<platform::System> system_;
  std::map<int, std::pair<uint32_t, int>> processes_;  // pid -> uid, parent
};

}  // namespace gleaner::testing
