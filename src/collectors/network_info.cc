/*
 * Three collectors that write the host's network view, taken from the environment's network
 * source: the connections of the selected process, every connection on the host with its pid and
 * uids, and each interface joined with its I/O counters. Each returns a wrapped error when its
 * source call fails. Otherwise it saves the text under a name carrying the process id.
 */
#include <fmt/format.h>

#include "base/strings.h"
#include "collectors/host_info.h"
#include "collectors/java_runner.h"
#include "platform/network.h"

namespace gleaner::collectors {
namespace {

// One line per connection, shared by both connection reports. The all-connections report appends
// pid and uids to it.
std::string connectionLine(const platform::Connection& c) {
  return fmt::format("fd={} family={} type={} status={} localIP={} localPort={} remoteIP={} remotePort={}",
                     c.fd, c.family, c.type, c.status, c.local_ip, c.local_port, c.remote_ip, c.remote_port);
}

}  // namespace

Result<std::string> NetworkConnections(const Context& ctx, const discovery::VornProcess& vp,
                                       const std::string& work_dir) {
  auto conns = (*ctx.env().network).ProcessConnections(vp.Pid);
  if (!conns.ok()) return conns.status().Wrap(fmt::format("can't get connection for PID {}", vp.Pid));
  std::string text = fmt::format("Total connections related to pid {}: {}\n\n", vp.Pid, conns->size());
  for (const auto& c : *conns) text += connectionLine(c) + "\n";
  return saveToFile(work_dir, "network_" + vp.StringPid() + "_connections.txt", text);
}

Result<std::string> NetworkAllConnections(const Context& ctx, const discovery::VornProcess& vp,
                                          const std::string& work_dir) {
  // These are the whole host's connections. The process only names the output file.
  auto conns = (*ctx.env().network).AllConnections();
  if (!conns.ok()) return conns.status().Wrap("can't get connections");
  std::string text = fmt::format("Total connections {}\n\n", conns->size());
  for (const auto& c : *conns) {
    std::vector<std::string> uids;
    for (int u : c.uids) uids.push_back(std::to_string(u));
    text += fmt::format("{} pid={} uids={}\n", connectionLine(c), c.pid, strings::BracketList(uids));
  }
  return saveToFile(work_dir, "network_" + vp.StringPid() + "_all_connections.txt", text);
}

Result<std::string> NetworkInterfaces(const Context& ctx, const discovery::VornProcess& vp,
                                      const std::string& work_dir) {
  auto& net = (*ctx.env().network);
  auto counters = net.IOCounters();
  if (!counters.ok()) return counters.status().Wrap("can't get IO devices");
  auto interfaces = net.Interfaces();
  if (!interfaces.ok()) return interfaces.status().Wrap("can't get network interfaces");
  std::string text;
  // An interface is written only when a counter has its name, once per matching counter, in the
  // order Interfaces() gives. Both source calls must succeed before anything is written.
  for (const auto& i : *interfaces) {
    for (const auto& c : *counters) {
      if (c.name != i.name) continue;
      text += fmt::format(
          "name={} MUT={} HardwareAddr={} flags={} Addr={} bytesSent={} bytesRecv={} packetsSent={} "
          "packetsRecv={} "
          "errin={} errout={} dropin={} dropout={} fifoin={} fifoout={}\n",
          i.name, i.mtu, i.hardware_addr, strings::Join(i.flags, "|"), strings::Join(i.addrs, "|"),
          c.bytes_sent, c.bytes_recv, c.packets_sent, c.packets_recv, c.errin, c.errout, c.dropin, c.dropout,
          c.fifoin, c.fifoout);
    }
  }
  return saveToFile(work_dir, "network_" + vp.StringPid() + "_interfaces.txt", text);
}

}  // namespace gleaner::collectors
