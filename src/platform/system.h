// The operating-system facts the tool reads about processes and the machine. `System` is an
// interface so that tests can replace it; `LinuxSystem` reads a /proc tree (the real one or a
// fake one laid out by a test). Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/identity.h"

namespace gleaner::platform {

struct ProcessMemory {
  uint64_t resident = 0;      // bytes
  uint64_t virtual_size = 0;  // bytes
};

struct DiskSpace {
  uint64_t free_for_user = 0;  // bytes available to an unprivileged user
  uint64_t total = 0;
  uint64_t free_total = 0;  // bytes free overall
};

class System {
 public:
  virtual ~System() = default;

  // Process ids in the order the system lists them.
  virtual Result<std::vector<int>> ListProcesses() = 0;
  // Arguments joined by single spaces.
  virtual Result<std::string> CommandLine(int pid) = 0;
  // Argument vector as the process was started.
  virtual Result<std::vector<std::string>> Arguments(int pid) = 0;
  virtual Result<std::string> ExecutablePath(int pid) = 0;
  virtual Result<ProcessMemory> Memory(int pid) = 0;
  virtual Result<int> ThreadCount(int pid) = 0;
  // Thread ids of the process.
  virtual Result<std::vector<int>> Threads(int pid) = 0;
  // User name of the process's real uid (the uid in decimal when it has no name).
  virtual Result<std::string> Owner(int pid) = 0;
  // User name of the account running the tool, in the same form as Owner.
  virtual Result<std::string> CurrentUser() = 0;
  // The ids the process runs with: its real uid and gid (the account Owner names) and its
  // supplementary groups, from the Uid, Gid and Groups lines of its status file. Fails when the
  // file cannot be read or lacks the Uid or Gid line.
  virtual Result<Identity> OwnerIdentity(int pid) = 0;
  // The effective ids and supplementary groups of the tool itself.
  virtual Identity CurrentIdentity() = 0;
  virtual Result<int64_t> PhysicalCores() = 0;
  virtual Result<int64_t> LogicalCores() = 0;
  virtual Result<uint64_t> TotalMemory() = 0;  // bytes
  virtual Result<std::string> HostName() = 0;
  virtual Result<DiskSpace> DiskSpaceOf(const std::string& path) = 0;
  // Reads a file below the /proc root, e.g. ProcFile("1234/status") or ProcFile("meminfo").
  virtual Result<std::string> ProcFile(const std::string& relative) = 0;
  virtual std::string ProcRoot() const = 0;
};

// Reads facts from `proc_root` (normally "/proc").
std::unique_ptr<System> NewLinuxSystem(std::string proc_root = "/proc");

}  // namespace gleaner::platform
