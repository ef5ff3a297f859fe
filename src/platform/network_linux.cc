/*
 * Gathers the host's sockets, interface traffic counters and interface list behind the Network
 * interface. A socket lookup first maps socket inodes to the processes holding them by reading
 * each process's descriptor links. It then parses the four socket tables and joins each row to
 * that map by inode. The private collect template does this join for both the per-process and the
 * host-wide view; the two differ only in which tables are read, whether unowned rows are kept and
 * how owner uids are found. Counters come from net/dev under the /proc root, while the interface
 * list comes from getifaddrs and ioctl on the live system.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "base/strings.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/proc_files.h"

namespace gleaner::platform {
namespace {

// Indexed by the hexadecimal state column of a TCP table: "0A" parses to 10, which gives "LISTEN".
// Slot 0 is empty, so ParseSocketTable reports a state of 0 as "UNKNOWN", the same as one past the
// end.
constexpr const char* kTCPStates[] = {"",          "ESTABLISHED", "SYN_SENT",    "SYN_RECV",   "FIN_WAIT1",
                                      "FIN_WAIT2", "TIME_WAIT",   "CLOSE",       "CLOSE_WAIT", "LAST_ACK",
                                      "LISTEN",    "CLOSING",     "NEW_SYN_RECV"};

struct Table {
  const char* file;
  int family;
  int type;
};
// This order is the order of the rows in ProcessConnections' and AllConnections' results; collect
// lets only the two AF_INET6 tables be missing.
constexpr Table kTables[] = {{"tcp", AF_INET, SOCK_STREAM},
                             {"tcp6", AF_INET6, SOCK_STREAM},
                             {"udp", AF_INET, SOCK_DGRAM},
                             {"udp6", AF_INET6, SOCK_DGRAM}};

// Reads until Read returns 0, appending at most 64 KiB per call; an open or read failure is
// returned as it is.
Result<std::string> readFile(const std::string& path) {
  auto file = File::OpenForRead(path);
  if (!file.ok()) return file.status();
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = file->Read(buf, sizeof buf);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6); each 32-bit word is in host order.
bool parseAddress(std::string_view text, int family, std::string* ip, int* port) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  auto hex = text.substr(0, colon);
  auto p = strings::ParseInt(text.substr(colon + 1), 16);
  size_t want = family == AF_INET ? 8 : 32;
  if (!p || hex.size() != want) return false;
  unsigned char bytes[16];
  for (size_t word = 0; word < want / 8; ++word) {
    auto v = strings::ParseInt(hex.substr(word * 8, 8), 16);
    if (!v) return false;
    uint32_t host = static_cast<uint32_t>(*v);
    std::memcpy(bytes + word * 4, &host, 4);  // host order back to the kernel's byte layout
  }
  char out[INET6_ADDRSTRLEN];
  if (inet_ntop(family, bytes, out, sizeof out) == nullptr) return false;
  *ip = out;
  *port = static_cast<int>(*p);
  return true;
}

// Collects every number after "Uid:" in the process's status file. An unreadable file gives an
// empty list, which collect takes as "keep the table's uid".
std::vector<int> statusUids(const std::string& proc_root, int pid) {
  std::vector<int> uids;
  auto text = readFile(proc_root + "/" + std::to_string(pid) + "/status");
  if (!text.ok()) return uids;
  for (auto line : strings::Lines(*text)) {
    if (!strings::StartsWith(line, "Uid:")) continue;
    std::istringstream in{std::string(line.substr(4))};
    int id;
    while (in >> id) uids.push_back(id);
  }
  return uids;
}

// The process and descriptor number through which a socket inode was first seen.
struct Owner {
  int pid;
  int fd;
};

// Socket inodes of one process's descriptors.
void addSocketOwners(const std::vector<OpenFile>& files, int pid,
                     std::unordered_map<uint64_t, Owner>* owners) {
  for (const auto& f : files) {
    std::string_view t = f.target;
    if (!strings::StartsWith(t, "socket:[") || !strings::EndsWith(t, "]")) continue;
    // The digits between "socket:[" and "]": for "socket:[12345]", substr(8, 14 - 9) is "12345".
    // emplace keeps an inode's first owner, so when several processes share a socket, the one
    // scanned first wins.
    auto inode = strings::ParseInt(t.substr(8, t.size() - 9));
    if (inode) owners->emplace(static_cast<uint64_t>(*inode), Owner{pid, f.fd});
  }
}

class LinuxNetwork : public Network {
 public:
  explicit LinuxNetwork(std::string root) : root_(std::move(root)) {}

  Result<std::vector<Connection>> ProcessConnections(int pid) override {
    // Non-positive pids succeed with an empty list without touching the /proc tree.
    if (pid <= 0) return std::vector<Connection>{};
    auto files = OpenFilesOf(root_, pid);
    if (!files.ok()) return files.status();
    std::unordered_map<uint64_t, Owner> owners;
    addSocketOwners(*files, pid, &owners);
    std::vector<Connection> out;
    // A process without socket descriptors returns before any table or status file is read.
    if (owners.empty()) return out;
    auto uids = statusUids(root_, pid);
    // The tables under <pid>/net belong to that process's network namespace. keep_unowned is
    // false, so rows the process does not hold are dropped, and every kept row gets the same
    // status uids.
    return collect(root_ + "/" + std::to_string(pid) + "/net", owners, false, [&](int) { return uids; });
  }

  Result<std::vector<Connection>> AllConnections() override {
    std::unordered_map<uint64_t, Owner> owners;
    DirListing procs = ReadDir(root_);
    std::vector<int> pids;
    for (const auto& e : procs.entries) {
      if (auto pid = strings::ParseInt(e.name); pid && *pid > 0) pids.push_back(static_cast<int>(*pid));
    }
    // Ascending pid order, together with the first-owner rule of addSocketOwners, makes the lowest
    // readable pid the owner of a shared socket.
    std::sort(pids.begin(), pids.end());
    for (int pid : pids) {
      // Processes of other users (or that ended meanwhile) cannot be read; their sockets stay
      // without an owner.
      if (auto files = OpenFilesOf(root_, pid); files.ok()) addSocketOwners(*files, pid, &owners);
    }
    // Caches each pid's status uids, so a process with many sockets has its status file read once;
    // an empty result is cached too.
    std::map<int, std::vector<int>> uid_cache;
    return collect(root_ + "/net", owners, true, [&](int pid) {
      auto it = uid_cache.find(pid);
      if (it == uid_cache.end()) it = uid_cache.emplace(pid, statusUids(root_, pid)).first;
      return it->second;
    });
  }

  Result<std::vector<InterfaceCounters>> IOCounters() override {
    auto text = readFile(root_ + "/net/dev");
    if (!text.ok()) return text.status();
    return ParseNetDev(*text);
  }

  Result<std::vector<NetInterface>> Interfaces() override;

 private:
  // Sockets of the tables in `net_dir`: those with a known owner, or all when `keep_unowned`.
  template <typename UidsOf>
  Result<std::vector<Connection>> collect(const std::string& net_dir,
                                          const std::unordered_map<uint64_t, Owner>& owners,
                                          bool keep_unowned, UidsOf uids_of) {
    std::vector<Connection> out;
    // ParseSocketTable fills inodes in step with conns, so inodes[i] is the inode of conns[i].
    for (const auto& table : kTables) {
      auto text = readFile(net_dir + "/" + table.file);
      if (!text.ok()) {
        // A kernel without IPv6 has no tcp6 and udp6 tables.
        if (text.status().Is(Status::Kind::kNotFound) && table.family == AF_INET6) continue;
        return text.status();
      }
      std::vector<uint64_t> inodes;
      auto conns = ParseSocketTable(*text, table.family, table.type, &inodes);
      for (size_t i = 0; i < conns.size(); ++i) {
        auto it = owners.find(inodes[i]);
        if (it == owners.end()) {
          if (keep_unowned) out.push_back(std::move(conns[i]));
          continue;
        }
        conns[i].pid = it->second.pid;
        conns[i].fd = it->second.fd;
        // The owner's status uids replace the table's single uid only when the status file gave
        // any.
        if (auto uids = uids_of(it->second.pid); !uids.empty()) conns[i].uids = uids;
        out.push_back(std::move(conns[i]));
      }
    }
    return out;
  }

  std::string root_;
};

// Colon-separated lowercase hex of the first sll_halen address bytes. An address of only zero
// bytes, or of length 0, gives the empty string.
std::string hardwareAddress(const struct sockaddr_ll* ll) {
  bool nonzero = false;
  std::string out;
  for (int i = 0; i < ll->sll_halen; ++i) {
    if (ll->sll_addr[i] != 0) nonzero = true;
    if (i) out += ':';
    out += fmt::format("{:02x}", ll->sll_addr[i]);
  }
  return nonzero ? out : "";
}

int prefixLength(const struct sockaddr* mask) {
  if (mask == nullptr) return 0;
  const unsigned char* bytes = nullptr;
  size_t len = 0;
  if (mask->sa_family == AF_INET) {
    bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    len = 4;
  } else if (mask->sa_family == AF_INET6) {
    bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    len = 16;
  }
  int bits = 0;
  for (size_t i = 0; i < len; ++i) bits += __builtin_popcount(bytes[i]);
  return bits;
}

std::vector<std::string> flagNames(unsigned int flags) {
  std::vector<std::string> out;
  const std::pair<unsigned int, const char*> kFlags[] = {{IFF_UP, "up"},
                                                         {IFF_BROADCAST, "broadcast"},
                                                         {IFF_LOOPBACK, "loopback"},
                                                         {IFF_POINTOPOINT, "pointtopoint"},
                                                         {IFF_MULTICAST, "multicast"},
                                                         {IFF_RUNNING, "running"}};
  for (const auto& [bit, name] : kFlags) {
    if (flags & bit) out.push_back(name);
  }
  return out;
}

// A name of IFNAMSIZ bytes or more cannot fit in ifr_name with its terminator; such names, and any
// ioctl failure, give an MTU of 0. The memset supplies the terminator.
int interfaceMTU(int sock, const std::string& name) {
  if (sock < 0 || name.size() >= IFNAMSIZ) return 0;
  struct ifreq req;
  std::memset(&req, 0, sizeof req);
  std::memcpy(req.ifr_name, name.c_str(), name.size());
  if (::ioctl(sock, SIOCGIFMTU, &req) != 0) return 0;
  return req.ifr_mtu;
}

Result<std::vector<NetInterface>> LinuxNetwork::Interfaces() {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Status::Errorf("getifaddrs: {}", std::strerror(errno));
  // getifaddrs yields one entry per address, so one interface appears several times. Entries are
  // merged by name, and IPv4 and IPv6 addresses are kept in separate maps so that each interface
  // lists IPv4 first.
  std::map<std::string, NetInterface> by_name;
  std::map<std::string, std::vector<std::string>> v4, v6;
  for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    NetInterface& ifc = by_name[a->ifa_name];
    ifc.name = a->ifa_name;
    ifc.flags = flagNames(a->ifa_flags);
    // An entry without an address still registers the interface and its flags.
    if (a->ifa_addr == nullptr) continue;
    int family = a->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      ifc.hardware_addr = hardwareAddress(reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr));
    } else if (family == AF_INET || family == AF_INET6) {
      char text[INET6_ADDRSTRLEN] = {};
      const void* addr =
          family == AF_INET
              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr)
              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr);
      if (inet_ntop(family, addr, text, sizeof text) == nullptr) continue;
      (family == AF_INET ? v4 : v6)[ifc.name].push_back(
          fmt::format("{}/{}", text, prefixLength(a->ifa_netmask)));
    }
  }
  ::freeifaddrs(list);

  // One datagram socket serves every MTU query; if it cannot be made, sock is negative and every
  // MTU is 0.
  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::vector<NetInterface> out;
  for (auto& [name, ifc] : by_name) {
    // if_nametoindex gives 0 for a name it does not know.
    ifc.index = static_cast<int>(::if_nametoindex(name.c_str()));
    ifc.mtu = interfaceMTU(sock, name);
    ifc.addrs = v4[name];
    ifc.addrs.insert(ifc.addrs.end(), v6[name].begin(), v6[name].end());
    out.push_back(std::move(ifc));
  }
  if (sock >= 0) ::close(sock);
  // by_name iterates in name order, and stable_sort keeps that order among equal indexes, such as
  // several 0s.
  std::stable_sort(out.begin(), out.end(),
                   [](const NetInterface& a, const NetInterface& b) { return a.index < b.index; });
  return out;
}

}  // namespace

// Columns are taken by whitespace-split position: 1 is the local address, 2 the remote address, 3
// the state in hex, 7 the uid and 9 the inode. A line with fewer than 10 fields, or with any of
// these unparsable, is dropped without pushing its inode, which keeps inodes aligned with the
// result.
std::vector<Connection> ParseSocketTable(std::string_view text, int family, int type,
                                         std::vector<uint64_t>* inodes) {
  std::vector<Connection> out;
  bool header = true;
  for (auto line : strings::Lines(text)) {
    if (header) {  // the column titles
      header = false;
      continue;
    }
    std::istringstream in{std::string(line)};
    std::vector<std::string> f;
    std::string field;
    while (in >> field) f.push_back(field);
    if (f.size() < 10) continue;
    Connection c;
    c.family = family;
    c.type = type;
    if (!parseAddress(f[1], family, &c.local_ip, &c.local_port) ||
        !parseAddress(f[2], family, &c.remote_ip, &c.remote_port)) {
      continue;
    }
    auto state = strings::ParseInt(f[3], 16);
    auto uid = strings::ParseInt(f[7]);
    auto inode = strings::ParseInt(f[9]);
    if (!state || !uid || !inode) continue;
    if (type == SOCK_STREAM) {
      c.status = *state >= 0 && *state < static_cast<int64_t>(std::size(kTCPStates)) && *kTCPStates[*state]
                     ? kTCPStates[*state]
                     : "UNKNOWN";
    } else {
      c.status = "NONE";
    }
    c.uids = {static_cast<int>(*uid)};
    out.push_back(std::move(c));
    if (inodes) inodes->push_back(static_cast<uint64_t>(*inode));
  }
  return out;
}

// Each data line is "name:" followed by at least 16 numbers, the first eight for receiving and the
// next eight for sending. Only positions 0-4 and 8-12 are kept, and a line with fewer than 16
// numbers is dropped.
std::vector<InterfaceCounters> ParseNetDev(std::string_view text) {
  std::vector<InterfaceCounters> out;
  for (auto line : strings::Lines(text)) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(strings::TrimSpace(line.substr(0, colon)));
    if (name.empty() || name.find('|') != std::string::npos) continue;  // column titles
    std::istringstream in{std::string(line.substr(colon + 1))};
    uint64_t v[16];
    int n = 0;
    while (n < 16 && in >> v[n]) ++n;
    if (n < 16) continue;
    InterfaceCounters c;
    c.name = name;
    c.bytes_recv = v[0];
    c.packets_recv = v[1];
    c.errin = v[2];
    c.dropin = v[3];
    c.fifoin = v[4];
    c.bytes_sent = v[8];
    c.packets_sent = v[9];
    c.errout = v[10];
    c.dropout = v[11];
    c.fifoout = v[12];
    out.push_back(std::move(c));
  }
  return out;
}

std::unique_ptr<Network> NewLinuxNetwork(std::string proc_root) {
  return std::make_unique<LinuxNetwork>(std::move(proc_root));
}

}  // namespace gleaner::platform
