/*
 * Lays out a fake /proc under a temporary folder and points a Linux system reader at it. The
 * constructor writes cpuinfo for two cores on one package, and meminfo. Each added process gets
 * cmdline, status and statm files, plus an exe link when an executable is given. processes_ keeps
 * the uid and parent of each pid so that SetParent can rewrite status.
 */
#include "testing/fake_proc.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "platform/system.h"

namespace gleaner::testing {

FakeProc::FakeProc() {
  root_.Write(
      "cpuinfo",
      "processor\t: 0\nphysical id\t: 0\ncore id\t: 0\n\nprocessor\t: 1\nphysical id\t: 0\ncore id\t: 1\n");
  root_.Write("meminfo", "MemTotal:       8388608 kB\n");
  system_ = platform::NewLinuxSystem(root_.str());
}

FakeProc::~FakeProc() = default;

void FakeProc::AddProcess(int pid, const std::string& command_line, const std::string& executable,
                          uint32_t uid) {
  AddProcessArgs(pid, strings::Split(command_line, " "), executable, uid);
}

void FakeProc::AddProcessArgs(int pid, const std::vector<std::string>& args, const std::string& executable,
                              uint32_t uid) {
  std::string cmdline;
  // cmdline ends every argument with a NUL byte, so {"a", "b c"} becomes "a\0b c\0" and spaces
  // inside an argument survive.
  for (const auto& a : args) cmdline += a + std::string(1, '\0');
  std::string dir = std::to_string(pid);
  root_.Write(dir + "/cmdline", cmdline);
  processes_[pid] = {uid, 1};
  writeStatus(pid);
  root_.Write(dir + "/statm", "1000 200 0 0 0 0 0\n");
  if (!executable.empty()) std::filesystem::create_symlink(executable, root_.path() / dir / "exe");
}

void FakeProc::SetParent(int pid, int parent) {
  processes_.at(pid).second = parent;
  writeStatus(pid);
}

void FakeProc::writeStatus(int pid) const {
  const auto& [uid, parent] = processes_.at(pid);
  // The Uid and Gid lines repeat the id four times: real, effective, saved and filesystem.
  root_.Write(std::to_string(pid) + "/status",
              fmt::format("Name:\tjava\nPPid:\t{1}\nUid:\t{0}\t{0}\t{0}\t{0}\nGid:\t{0}\t{0}\t{0}\t{0}\n"
                          "Groups:\t\nThreads:\t9\n",
                          uid, parent));
}

}  // namespace gleaner::testing
