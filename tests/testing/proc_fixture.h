// A small fake /proc tree for the process, network and host collectors: the runtime process 42
// (user 1000) with a log file, a listening TCP socket on 0.0.0.0:8081 and one on [::1]:9090;
// process 43 (root, "sshd") holding an established connection 127.0.0.1:40000 -> 127.0.0.1:8081;
// process 44 whose descriptors cannot be read; an unowned UDP socket on port 68 (user 101); the
// host's meminfo (8 GiB, 2 GiB available), cpuinfo, loadavg, vmstat and net/dev with the counters
// of "lo" and "ghost0". Process 42 has no "io" file.
#pragma once

#include <filesystem>

namespace gleaner::testing {

inline constexpr int kFixtureRuntimePid = 42;

// Lays the tree out below `root` (created when missing).
void BuildProcFixture(const std::filesystem::path& root);

}  // namespace gleaner::testing
