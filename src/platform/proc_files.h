// Per-process facts read from a /proc tree (the real one or a fake one laid out by a test) that
// the collectors need beyond platform/system.h: open descriptors with their link targets, the
// environment a process was started with, and the host's usable processors and memory figures.
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/system.h"

namespace gleaner::platform {

struct OpenFile {
  int fd = 0;
  std::string target;  // the descriptor's link: a path, "socket:[inode]", "pipe:[inode]", "anon_inode:..."
};

// The open descriptors of `pid` from <proc_root>/<pid>/fd, in descriptor order. A descriptor closed
// while it is read is left out. Error: "open <root>/<pid>/fd: <reason>" (no such process, no access).
Result<std::vector<OpenFile>> OpenFilesOf(const std::string& proc_root, int pid);

// The environment a process was started with.
struct ProcessEnvironment {
  std::vector<std::string> entries;  // "name=value", in the order the process was given them
  bool cut = false;                  // larger than the limit: `entries` holds those that fit whole
};

// The environment of `pid` from <proc_root>/<pid>/environ (another account's needs root). At
// most `limit` bytes are read. Errors: "open <path>: <reason>", "read <path>: <reason>".
Result<ProcessEnvironment> EnvironmentOf(const std::string& proc_root, int pid, size_t limit);

struct MemoryStats {
  uint64_t total = 0;      // bytes
  uint64_t available = 0;  // bytes that can be given to programs without swapping
  uint64_t used = 0;       // total - available
  double used_percent = 0;
};

// Memory figures from the system's "meminfo" (MemAvailable, or on old kernels free + buffers +
// cached). Error when the file cannot be read or lacks MemTotal.
Result<MemoryStats> ReadMemoryStats(System& system);

// Logical processors this process may run on.
int UsableProcessors();

}  // namespace gleaner::platform
