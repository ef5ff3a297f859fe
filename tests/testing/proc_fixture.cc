/*
 * Writes a fake /proc tree under `root`: the same socket tables at net/ and 42/net/, processes 42,
 * 43 and 44 with less detail each, and system-wide memory, CPU, load and vmstat files. An fd
 * symlink "socket:[<inode>]" ties a process to the table row with that inode.
 */
#include "testing/proc_fixture.h"

#include <fstream>
#include <string>

namespace gleaner::testing {
namespace fs = std::filesystem;
namespace {

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed when this statement ends.
  std::ofstream(path, std::ios::binary) << content;
}

void link(const fs::path& path, const std::string& target) {
  fs::create_directories(path.parent_path());
  fs::create_symlink(target, path);
}

constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

std::string socketLine(int sl, const std::string& local, const std::string& remote, const std::string& state,
                       int uid, int inode) {
  return "   " + std::to_string(sl) + ": " + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000  " + std::to_string(uid) + "        0 " +
         std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

}  // namespace

void BuildProcFixture(const fs::path& root) {
  // Inode 1001 (uid 1000, local port 0x1F91) belongs to 42 through fd/3. Inode 2002 (uid 0, remote
  // port 0x1F91) belongs to 43 through fd/4. The last line does not follow the table format.
  std::string tcp = std::string(kHeader) + socketLine(0, "00000000:1F91", "00000000:0000", "0A", 1000, 1001) +
                    socketLine(1, "0100007F:9C40", "0100007F:1F91", "01", 0, 2002) + "   garbage line\n";
  std::string tcp6 =
      std::string(kHeader) + socketLine(0, "00000000000000000000000001000000:2382",
                                        "00000000000000000000000000000000:0000", "0A", 1000, 1003);
  std::string udp = std::string(kHeader) + socketLine(0, "00000000:0044", "00000000:0000", "07", 101, 3003);
  std::string udp6 = kHeader;
  for (const std::string dir : {"net", "42/net"}) {
    write(root / dir / "tcp", tcp);
    write(root / dir / "tcp6", tcp6);
    write(root / dir / "udp", udp);
    write(root / dir / "udp6", udp6);
  }
  // Both interface rows carry 16 counters; those of lo are spaced as in the header, while those of
  // ghost0 are separated by single spaces.
  write(root / "net/dev",
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo "
        "colls "
        "carrier compressed\n"
        "    lo:  1000      10    1    2    3     0          0         0     2000      20    4    5    6     "
        "0       0"
        "          0\n"
        "ghost0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");

  write(root / "42/status", "Name:\tjava\nUid:\t1000\t1000\t1000\t1000\nThreads:\t30\n");
  write(root / "42/comm", "java\n");
  // The explicit 27 bytes keep the NUL separators, where the const char* constructor would stop:
  // "java\0" is 5 bytes, "-Dvorn.home=/opt/vorn\0" is 22.
  write(root / "42/cmdline", std::string("java\0-Dvorn.home=/opt/vorn\0", 27));
  write(root / "42/stat", "42 (java) S 1 42 42 0 -1 4194560 100 0 0 0 50 20 0 0 20 0 30 0 100 1000 200\n");
  write(root / "42/statm", "1000 200 0 0 0 0 0\n");
  write(root / "42/limits",
        "Limit                     Soft Limit           Hard Limit           Units     \n"
        "Max open files            1024                 524288               files     \n");
  write(root / "42/sched", "java (42, #threads: 30)\n");
  write(root / "42/cgroup", "0::/system.slice/vorn.service\n");
  link(root / "42/fd/0", "/dev/null");
  link(root / "42/fd/3", "socket:[1001]");
  link(root / "42/fd/12", "/opt/vorn/logs/vorn.log");
  link(root / "42/fd/7", "socket:[1003]");

  write(root / "43/status", "Name:\tsshd\nUid:\t0\t0\t0\t0\n");
  write(root / "43/comm", "sshd\n");
  link(root / "43/fd/4", "socket:[2002]");
  // Process 44 has a status file only, with no comm, cmdline or fd folder.
  write(root / "44/status", "Name:\tother\nUid:\t7\t7\t7\t7\n");

  write(root / "meminfo",
        "MemTotal:       8388608 kB\nMemFree:         1048576 kB\nMemAvailable:    2097152 kB\n");
  write(root / "cpuinfo", "processor\t: 0\nmodel name\t: Fake CPU\n");
  write(root / "loadavg", "0.50 0.40 0.30 1/200 4242\n");
  write(root / "vmstat", "nr_free_pages 262144\n");
}

}  // namespace gleaner::testing
