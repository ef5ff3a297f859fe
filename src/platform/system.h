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
  // The id of the process's parent, from the PPid line of its status file.
  virtual Result<int> ParentPid(int pid) = 0;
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

// A System that hands every call to another one, for tests that change one answer (derive and
// override that call). The target must outlive the wrapper.
class SystemWrapper : public System {
 public:
  explicit SystemWrapper(System& target) : target_(target) {}

  Result<std::vector<int>> ListProcesses() override { return target_.ListProcesses(); }
  Result<std::string> CommandLine(int pid) override { return target_.CommandLine(pid); }
  Result<std::vector<std::string>> Arguments(int pid) override { return target_.Arguments(pid); }
  Result<std::string> ExecutablePath(int pid) override { return target_.ExecutablePath(pid); }
  Result<ProcessMemory> Memory(int pid) override { return target_.Memory(pid); }
  Result<int> ParentPid(int pid) override { return target_.ParentPid(pid); }
  Result<int> ThreadCount(int pid) override { return target_.ThreadCount(pid); }
  Result<std::vector<int>> Threads(int pid) override { return target_.Threads(pid); }
  Result<std::string> Owner(int pid) override { return target_.Owner(pid); }
  Result<std::string> CurrentUser() override { return target_.CurrentUser(); }
  Result<Identity> OwnerIdentity(int pid) override { return target_.OwnerIdentity(pid); }
  Identity CurrentIdentity() override { return target_.CurrentIdentity(); }
  Result<int64_t> PhysicalCores() override { return target_.PhysicalCores(); }
  Result<int64_t> LogicalCores() override { return target_.LogicalCores(); }
  Result<uint64_t> TotalMemory() override { return target_.TotalMemory(); }
  Result<std::string> HostName() override { return target_.HostName(); }
  Result<DiskSpace> DiskSpaceOf(const std::string& path) override { return target_.DiskSpaceOf(path); }
  Result<std::string> ProcFile(const std::string& relative) override { return target_.ProcFile(relative); }
  std::string ProcRoot() const override { return target_.ProcRoot(); }

 private:
  System& target_;
};

}  // namespace gleaner::platform
