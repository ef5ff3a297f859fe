// CPU time used by a process and by each of its threads, read from the /proc tree. `CPUTimes`
// is an interface so that tests can answer without a live process; `NewLinuxCPUTimes` reads a
// /proc tree (the real one or a fake one laid out by a test). Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/status.h"

namespace gleaner::platform {

class CPUTimes {
 public:
  virtual ~CPUTimes() = default;

  // Nanoseconds of CPU time (user and system) the process has used so far, from
  // <pid>/stat. Fails when there is no such process or its stat cannot be read.
  virtual Result<uint64_t> ProcessTime(int pid) = 0;

  // Nanoseconds the thread `tid` of process `pid` has run so far: the first field of
  // <pid>/task/<tid>/schedstat, or, when that file is missing or unreadable, utime+stime of
  // <pid>/task/<tid>/stat. Fails when neither can be read (the thread ended, or no access).
  virtual Result<uint64_t> ThreadTime(int pid, int64_t tid) = 0;
};

// Reads from `proc_root` (normally "/proc").
std::unique_ptr<CPUTimes> NewLinuxCPUTimes(std::string proc_root = "/proc");

}  // namespace gleaner::platform
