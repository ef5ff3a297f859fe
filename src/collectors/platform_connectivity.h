// Connectivity tests to the management platform's endpoints: CheckConnections tries a TCP
// connection to each of the 24 endpoints of the two planes and writes one OK or ERROR line per
// endpoint; CheckCertificateChain runs a TLS handshake with the agent management endpoint and
// writes the certificates the server presents, exactly as sent and without judging them (which
// shows, for example, a proxy that replaces the platform's certificates). Every connection and
// handshake is bounded. The collectors follow the contract of collectors/collector.h.
// Not thread-safe: run one at a time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "collectors/collector.h"

namespace gleaner::collectors {

// One endpoint to test. A row with `hostname` is resolved first and each address connected to in
// order; otherwise `ip` (an address or a name) is connected to directly.
struct remoteHost {
  std::string hostname;
  std::string ip;
  std::vector<std::string> ips;  // the addresses tried (filled by the test)
  int port = 0;
  std::string plane;   // "US" or "EU"
  std::string result;  // empty when every connection succeeded, else why not
};

// Time bounds of the tests.
struct ConnectivityBounds {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds handshake{30000};
};

// An endpoint setting split into host and port: "host:port" and "[v6]:port" carry their own port;
// a bare name or address (also a bare IPv6 address such as "::1") takes `default_port`.
struct Endpoint {
  std::string host;
  int port = 0;
};
Endpoint ParseEndpoint(std::string_view setting, int default_port);

// The 24 rows in test order: the US plane's eight host names, the EU plane's, the four fixed
// addresses (US, US, EU, EU), then the directly connected authentication proxies and ingestors
// (US proxy, US ingestor, EU proxy, EU ingestor).
std::vector<remoteHost> PlatformEndpoints(const settings::Settings& settings);

// Tests one row: fills `ips` and `result`.
void checkConnectivity(remoteHost& host, std::chrono::milliseconds connect_timeout);

// The text of "platform_hosts_ports_test.txt" after testing every row in order.
std::string ConnectionsReport(std::vector<remoteHost>& hosts, std::chrono::milliseconds connect_timeout);

// The text of "platform_cert_chain.txt" for the endpoint setting `endpoint` (port 443 unless it
// carries one). Error: the connection's, when no TCP connection could be opened; a failed or
// timed-out handshake is a result written into the text.
Result<std::string> CertificateChainReport(const std::string& endpoint, const ConnectivityBounds& bounds);

// Writes "platform_hosts_ports_test.txt"; never fails on an endpoint, only when the file cannot
// be written.
Result<std::string> CheckConnections(const Context& ctx, const discovery::VornProcess& vp,
                                     const std::string& work_dir);
// Writes "platform_cert_chain.txt". Error: when the management endpoint cannot be connected to
// (nothing is written) or the file cannot be written.
Result<std::string> CheckCertificateChain(const Context& ctx, const discovery::VornProcess& vp,
                                          const std::string& work_dir);

}  // namespace gleaner::collectors
