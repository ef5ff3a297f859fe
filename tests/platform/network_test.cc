/*
 * Checks the Linux network reader in three ways: parsing socket-table and interface-counter text,
 * reading a fake proc tree built by a fixture, and finding a socket this process really opens.
 * describe flattens a Connection into one line, so each expectation compares a whole record.
 * describeAll keeps list order, so the tests also pin the order in which connections come back.
 */
#include "platform/network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/proc_fixture.h"
#include "testing/temp_dir.h"

namespace gleaner::platform {
namespace {

// Family and type print as numbers, so on Linux AF_INET shows as 2, AF_INET6 as 10, SOCK_STREAM as
// 1 and SOCK_DGRAM as 2 in the expected strings.
std::string describe(const Connection& c) {
  std::string uids;
  // Each uid gets a leading space, which gives "uids= 1000" for one uid and a bare "uids=" for
  // none.
  for (int u : c.uids) uids += " " + std::to_string(u);
  return fmt::format("{} {} {} {}:{} {}:{} pid={} fd={} uids={}", c.family, c.type, c.status, c.local_ip,
                     c.local_port, c.remote_ip, c.remote_port, c.pid, c.fd, uids);
}

std::vector<std::string> describeAll(const std::vector<Connection>& conns) {
  std::vector<std::string> out;
  for (const auto& c : conns) out.push_back(describe(c));
  return out;
}

TEST(SocketTableTest, ParsesAddressesStatesAndInodes) {
  // The parser must skip this header, so every case prepends it and still expects exactly one
  // connection.
  const char* header =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  struct Case {
    std::string line;
    int family, type;
    std::string want;
    uint64_t inode;
  } cases[] = {
      {"0: 0100007F:1F90 00000000:0000 0A 0:0 0:0 0 1000 0 555", AF_INET, SOCK_STREAM,
       "2 1 LISTEN 127.0.0.1:8080 0.0.0.0:0 pid=0 fd=0 uids= 1000", 555},
      {"1: 0A00020F:C350 08080808:01BB 01 0:0 0:0 0 0 0 7", AF_INET, SOCK_STREAM,
       "2 1 ESTABLISHED 15.2.0.10:50000 8.8.8.8:443 pid=0 fd=0 uids= 0", 7},
      {"2: 0A00020F:C350 08080808:01BB 06 0:0 0:0 0 0 0 8", AF_INET, SOCK_STREAM,
       "2 1 TIME_WAIT 15.2.0.10:50000 8.8.8.8:443 pid=0 fd=0 uids= 0", 8},
      {"3: 00000000:0044 00000000:0000 07 0:0 0:0 0 101 0 9", AF_INET, SOCK_DGRAM,
       "2 2 NONE 0.0.0.0:68 0.0.0.0:0 pid=0 fd=0 uids= 101", 9},
      {"4: 00000000000000000000000001000000:2382 00000000000000000000000000000000:0000 0A 0:0 0:0 0 5 0 10",
       AF_INET6, SOCK_STREAM, "10 1 LISTEN ::1:9090 :::0 pid=0 fd=0 uids= 5", 10},
      {"5: 0000000000000000FFFF00000100007F:0050 B80D0120000000000000000001000000:0051 01 0:0 0:0 0 5 0 11",
       AF_INET6, SOCK_STREAM, "10 1 ESTABLISHED ::ffff:127.0.0.1:80 2001:db8::1:81 pid=0 fd=0 uids= 5", 11},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> inodes;
    auto conns = ParseSocketTable(std::string(header) + c.line + "\n", c.family, c.type, &inodes);
    ASSERT_EQ(conns.size(), 1u) << c.line;
    EXPECT_EQ(describe(conns[0]), c.want);
    EXPECT_EQ(inodes, std::vector<uint64_t>{c.inode});
  }
  // Damaged lines are skipped.
  for (std::string bad :
       {"0: 0100007F 00000000:0000 0A 0:0 0:0 0 1 0 1", "0: 0100007F:1F90 00000000:0000 0A",
        "0: 0100007:1F90 00000000:0000 0A 0:0 0:0 0 1 0 1", "0: 0100007F:1F90 0:0 XY 0:0 0:0 0 1 0 1"}) {
    // Refused in turn: an address without a port, a row cut off after the state, a seven-digit
    // address and a non-hex state. A null inode list is accepted.
    EXPECT_TRUE(ParseSocketTable(std::string(header) + bad + "\n", AF_INET, SOCK_STREAM, nullptr).empty())
        << bad;
  }
}

TEST(NetDevTest, ParsesCounters) {
  // The two header lines are skipped. Each row is a name, a colon and sixteen numbers: eight
  // receive counters, then eight transmit ones.
  auto counters = ParseNetDev(
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo "
      "colls carrier compressed\n"
      "    lo:  1000      10    1    2    3     0          0         0     2000      20    4    5    6     0 "
      "      0          0\n"
      "eth0:1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
      "short: 1 2 3\n");
  // The "short" row has too few numbers and is dropped. The eth0 row shows that a number may
  // follow the colon directly, and its ninth number, 9, is the first transmit counter.
  ASSERT_EQ(counters.size(), 2u);
  const auto& lo = counters[0];
  EXPECT_EQ(lo.name, "lo");
  EXPECT_EQ(std::vector<uint64_t>({lo.bytes_recv, lo.packets_recv, lo.errin, lo.dropin, lo.fifoin,
                                   lo.bytes_sent, lo.packets_sent, lo.errout, lo.dropout, lo.fifoout}),
            std::vector<uint64_t>({1000, 10, 1, 2, 3, 2000, 20, 4, 5, 6}));
  EXPECT_EQ(counters[1].name, "eth0");
  EXPECT_EQ(counters[1].bytes_sent, 9u);
}

TEST(LinuxNetworkTest, ConnectionsFromAFakeProcTree) {
  testing::TempDir proc;
  testing::BuildProcFixture(proc.path());
  auto net = NewLinuxNetwork(proc.str());

  auto own = net->ProcessConnections(testing::kFixtureRuntimePid);
  ASSERT_TRUE(own.ok()) << own.status().message();
  EXPECT_EQ(describeAll(*own), (std::vector<std::string>{
                                   "2 1 LISTEN 0.0.0.0:8081 0.0.0.0:0 pid=42 fd=3 uids= 1000 1000 1000 1000",
                                   "10 1 LISTEN ::1:9090 :::0 pid=42 fd=7 uids= 1000 1000 1000 1000"}));

  auto all = net->AllConnections();
  ASSERT_TRUE(all.ok()) << all.status().message();
  // The order follows the tables (IPv4 stream, IPv6 stream, then datagram), not pid. The port 68
  // socket matches no process's descriptor, so it keeps pid 0, fd 0 and only its table uid.
  EXPECT_EQ(describeAll(*all), (std::vector<std::string>{
                                   "2 1 LISTEN 0.0.0.0:8081 0.0.0.0:0 pid=42 fd=3 uids= 1000 1000 1000 1000",
                                   "2 1 ESTABLISHED 127.0.0.1:40000 127.0.0.1:8081 pid=43 fd=4 uids= 0 0 0 0",
                                   "10 1 LISTEN ::1:9090 :::0 pid=42 fd=7 uids= 1000 1000 1000 1000",
                                   "2 2 NONE 0.0.0.0:68 0.0.0.0:0 pid=0 fd=0 uids= 101"}));

  // Pid 0 gives an empty list rather than an error. A pid with no fd folder fails with the path
  // and the system's error text.
  EXPECT_TRUE(net->ProcessConnections(0)->empty());
  EXPECT_EQ(net->ProcessConnections(44).status().message(),
            "open " + proc.str() + "/44/fd: No such file or directory");
  auto counters = net->IOCounters();
  ASSERT_TRUE(counters.ok());
  EXPECT_EQ(counters->size(), 2u);
  // Removing the file makes the next call fail, so the counters are read anew on each call.
  std::filesystem::remove(proc.path() / "net/dev");
  EXPECT_EQ(net->IOCounters().status().message(),
            "open " + proc.str() + "/net/dev: No such file or directory");
}

TEST(LinuxNetworkTest, RealListeningSocketAndLoopback) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
  // back.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sock, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int port = ntohs(addr.sin_port);

  // The socket must still be open while connections are read. It is closed right after, before any
  // ASSERT can return early and leave it open.
  auto conns = NewLinuxNetwork()->ProcessConnections(static_cast<int>(getpid()));
  ::close(sock);
  ASSERT_TRUE(conns.ok()) << conns.status().message();
  bool found = false;
  for (const auto& c : *conns) {
    if (c.local_port == port) {
      found = true;
      EXPECT_EQ(c.status, "LISTEN");
      EXPECT_EQ(c.local_ip, "127.0.0.1");
      EXPECT_EQ(c.fd, sock);
      EXPECT_EQ(c.pid, static_cast<int>(getpid()));
    }
  }
  EXPECT_TRUE(found);

  auto interfaces = NewLinuxNetwork()->Interfaces();
  ASSERT_TRUE(interfaces.ok()) << interfaces.status().message();
  bool lo = false;
  for (const auto& i : *interfaces) {
    if (i.name != "lo") continue;
    lo = true;
    EXPECT_GT(i.mtu, 0);
    EXPECT_EQ(i.hardware_addr, "");
    EXPECT_NE(std::find(i.flags.begin(), i.flags.end(), "loopback"), i.flags.end());
    EXPECT_NE(std::find(i.addrs.begin(), i.addrs.end(), "127.0.0.1/8"), i.addrs.end());
  }
  EXPECT_TRUE(lo);
}

}  // namespace
}  // namespace gleaner::platform
