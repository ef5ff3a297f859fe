// The host's network facts: TCP and UDP sockets (IPv4 and IPv6) with the processes that hold
// them, the interfaces with their addresses, and per-interface traffic counters. `Network` is an
// interface so that tests can replace it; `NewLinuxNetwork` reads the socket tables, descriptor
// links and counters from a /proc tree (the real one or a fake one laid out by a test) and the
// interface list from the system. Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace gleaner::platform {

// One socket of the socket tables.
struct Connection {
  int fd = 0;          // descriptor number in the owning process; 0 when the owner is not known
  int family = 0;      // AF_INET (2) or AF_INET6 (10)
  int type = 0;        // SOCK_STREAM (1) or SOCK_DGRAM (2)
  std::string status;  // TCP state name ("ESTABLISHED", "LISTEN", ...); "NONE" for UDP
  std::string local_ip;
  int local_port = 0;
  std::string remote_ip;
  int remote_port = 0;
  int pid = 0;            // the owning process; 0 when not known (another user's process)
  std::vector<int> uids;  // the owner's real, effective, saved and file-system user ids, or the
                          // socket table's user id when the owner is not known
};

// Traffic counters of one interface, as in /proc/net/dev.
struct InterfaceCounters {
  std::string name;
  uint64_t bytes_sent = 0, bytes_recv = 0, packets_sent = 0, packets_recv = 0;
  uint64_t errin = 0, errout = 0, dropin = 0, dropout = 0, fifoin = 0, fifoout = 0;
};

struct NetInterface {
  int index = 0;
  std::string name;
  int mtu = 0;
  std::string hardware_addr;       // "aa:bb:cc:dd:ee:ff"; empty when it has none (or all zeros)
  std::vector<std::string> flags;  // of "up", "broadcast", "loopback", "pointtopoint", "multicast", "running"
  std::vector<std::string> addrs;  // "address/prefix length", IPv4 before IPv6
};

class Network {
 public:
  virtual ~Network() = default;
  // Sockets held by process `pid`, in the order tcp, tcp6, udp, udp6 of its network namespace.
  // A pid of 0 or less (no running process) holds none. Fails when the process's descriptors or
  // socket tables cannot be read.
  virtual Result<std::vector<Connection>> ProcessConnections(int pid) = 0;
  // Every socket of the host's tables, each with the first readable process that holds it.
  virtual Result<std::vector<Connection>> AllConnections() = 0;
  virtual Result<std::vector<InterfaceCounters>> IOCounters() = 0;
  // Interfaces in index order.
  virtual Result<std::vector<NetInterface>> Interfaces() = 0;
};

std::unique_ptr<Network> NewLinuxNetwork(std::string proc_root = "/proc");

// Parses one socket table (/proc/net/tcp, tcp6, udp or udp6; `family` and `type` say which).
// Gives the sockets with fd, pid and uids unset except uids holding the table's user id, plus
// each socket's inode in `inodes` (same order). Lines that do not parse are skipped.
std::vector<Connection> ParseSocketTable(std::string_view text, int family, int type,
                                         std::vector<uint64_t>* inodes);

// Parses /proc/net/dev. Lines that do not parse are skipped.
std::vector<InterfaceCounters> ParseNetDev(std::string_view text);

}  // namespace gleaner::platform
