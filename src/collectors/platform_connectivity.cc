/*
 * Tests whether the platform's endpoints can be reached and records the certificate chain one of
 * them presents. ParseEndpoint splits settings into host and port, and PlatformEndpoints turns the
 * current settings into remoteHost rows. ConnectionsReport runs checkConnectivity on each row in
 * turn, filling its ips and result, and writes one OK or ERROR line per row.
 * CertificateChainReport dials one endpoint, records the peer chain during a bounded handshake and
 * lists each certificate's subject and issuer.
 */
#include "collectors/platform_connectivity.h"

#include <algorithm>

#include "base/logger.h"
#include "base/strings.h"
#include "collectors/java_runner.h"
#include "keystore/certificate.h"
#include "platform/tcp.h"
#include "platform/tls_probe.h"

namespace gleaner::collectors {
namespace {

constexpr int kHttpsPort = 443;
constexpr int kIngestorPort = 5044;

// The decimal port 1..65535 of `text`, or 0.
int parsePort(std::string_view text) {
  // Only 1 to 5 ASCII digits reach ParseInt, so signs and spaces are refused. "99999" passes this
  // test and is then refused by the range check.
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  std::optional<int64_t> n = strings::ParseInt(text);
  return (n && *n >= 1 && *n <= 65535) ? static_cast<int>(*n) : 0;
}

// The result holds a name to be resolved later. direct() fills ip instead, which checkConnectivity
// dials as given.
remoteHost byName(const std::string& setting, int port, const char* plane) {
  Endpoint e = ParseEndpoint(setting, port);
  return remoteHost{.hostname = e.host, .port = e.port, .plane = plane};
}

remoteHost direct(const std::string& setting, int port, const char* plane) {
  Endpoint e = ParseEndpoint(setting, port);
  return remoteHost{.ip = e.host, .port = e.port, .plane = plane};
}

// Opens and closes one connection; the error text of a failed connection.
Status tryConnect(const std::string& host, int port, std::chrono::milliseconds timeout) {
  Result<platform::TcpConnection> conn = platform::TcpConnection::Dial(host, port, timeout);
  if (!conn.ok()) return conn.status();
  // A connection that opened counts as reached even when closing it fails.
  if (Status closed = conn->Close(); !closed.ok())
    log::Warning("failed to close connection {}, {}", conn->peer(), closed.message());
  return Status::Ok();
}

void appendChain(std::string& text, const std::string& peer, const platform::PeerChain& chain) {
  text += fmt::format("--- VerifyPeerCertificate - {} - BEGIN\n", peer);
  for (size_t i = 0; i < chain.certificates.size(); ++i) {
    // A certificate that cannot be parsed gets an error line with its index. The others are still
    // listed, numbered from 0 in the order received.
    Result<keystore::CertificateInfo> cert = keystore::ParseCertificate(chain.certificates[i]);
    if (!cert.ok()) {
      text += fmt::format("{} - Error {}\n", i, cert.status().message());
      continue;
    }
    text += fmt::format("{} - SUBJECT {}\n{} - ISSUER  {}\n\n", i, cert->Subject, i, cert->Issuer);
  }
  text += "--- VerifyPeerCertificate - END\n";
}

}  // namespace

// "[::1]:8443" gives ::1 and 8443, and "[::1]" gives ::1 with the default port. "[::1]x", "[::1",
// or brackets followed by a bad port keep the whole trimmed text with the default port. "host:99"
// gives host and 99, while "host:abc" and "fe80::1" stay whole with the default port.
Endpoint ParseEndpoint(std::string_view setting, int default_port) {
  std::string_view s = strings::TrimSpace(setting);
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close != std::string_view::npos) {
      std::string_view rest = s.substr(close + 1);
      int port = rest.empty() ? default_port : (rest.front() == ':' ? parsePort(rest.substr(1)) : 0);
      if (port != 0) return {std::string(s.substr(1, close - 1)), port};
    }
    return {std::string(s), default_port};
  }
  size_t colon = s.find(':');
  // One colon separates a port; more belong to a bare IPv6 address.
  if (colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) {
    if (int port = parsePort(s.substr(colon + 1)); port != 0) return {std::string(s.substr(0, colon)), port};
  }
  return {std::string(s), default_port};
}

// Eight named endpoints per plane, US first, then eight address rows, 24 rows in all. The ingestor
// rows use 5044 and all others 443.
std::vector<remoteHost> PlatformEndpoints(const settings::Settings& settings) {
  std::vector<remoteHost> rows;
  for (const auto& [plane, p] : {std::pair{"US", &settings.us}, std::pair{"EU", &settings.eu}}) {
    for (const std::string* host :
         {&p->main_host, &p->agent_management, &p->runtime_admin, &p->analytics_ingest, &p->agent_auth_proxy,
          &p->data_authenticator, &p->catalogue_files, &p->catalogue_bucket}) {
      rows.push_back(byName(*host, kHttpsPort, plane));
    }
  }
  rows.push_back(direct(settings.us.address_1, kHttpsPort, "US"));
  rows.push_back(direct(settings.us.address_2, kHttpsPort, "US"));
  rows.push_back(direct(settings.eu.address_1, kHttpsPort, "EU"));
  rows.push_back(direct(settings.eu.address_2, kHttpsPort, "EU"));
  rows.push_back(direct(settings.us.auth_proxy_direct, kHttpsPort, "US"));
  rows.push_back(direct(settings.us.ingestor, kIngestorPort, "US"));
  rows.push_back(direct(settings.eu.auth_proxy_direct, kHttpsPort, "EU"));
  rows.push_back(direct(settings.eu.ingestor, kIngestorPort, "EU"));
  return rows;
}

void checkConnectivity(remoteHost& host, std::chrono::milliseconds connect_timeout) {
  // A hostname takes precedence over an ip. A failed lookup leaves ips empty and sets result.
  if (!host.hostname.empty()) {
    Result<std::vector<std::string>> addresses = platform::LookupHost(host.hostname);
    if (!addresses.ok()) {
      log::Debug("{}", addresses.status().message());
      host.result = fmt::format("can't resolve hostname {}", host.hostname);
      return;
    }
    host.ips = *addresses;
    // Each resolved address is dialled in turn with the same timeout, so a name with three
    // addresses can take up to three timeouts.
    for (const std::string& address : host.ips) {
      const std::string target = platform::JoinHostPort(address, host.port);
      if (Status s = tryConnect(address, host.port, connect_timeout); !s.ok()) {
        log::Debug("{}", s.message());
        // Later addresses are not tried: one refusing address already breaks the endpoint.
        host.result = fmt::format("can't connect to hostname:port {}\n", target);
        return;
      }
    }
    return;
  }
  if (!host.ip.empty()) {
    host.ips = {host.ip};
    const std::string target = platform::JoinHostPort(host.ip, host.port);
    if (Status s = tryConnect(host.ip, host.port, connect_timeout); !s.ok()) {
      log::Debug("{}", s.message());
      host.result = fmt::format("can't connect to ip:port {}", target);
    }
    return;
  }
  // With neither set, only an error is logged, and result and ips stay as they were.
  log::Error("hostname or IP not specified.");
}

std::string ConnectionsReport(std::vector<remoteHost>& hosts, std::chrono::milliseconds connect_timeout) {
  std::string text = "PLATFORM HOSTNAME AND PORTS\n";
  for (remoteHost& host : hosts) {
    checkConnectivity(host, connect_timeout);
    const std::string& shown = host.hostname.empty() ? host.ip : host.hostname;
    if (!host.result.empty()) {
      text += fmt::format("ERROR plane={} host={} ips={} port={}\n{}\n", host.plane, shown,
                          strings::BracketList(host.ips), host.port, host.result);
    } else {
      text += fmt::format("OK plane={} host={} IPs={} port={}\n", host.plane, shown,
                          strings::BracketList(host.ips), host.port);
    }
  }
  return text;
}

Result<std::string> CertificateChainReport(const std::string& endpoint, const ConnectivityBounds& bounds) {
  Endpoint e = ParseEndpoint(endpoint, kHttpsPort);
  std::string text = "PLATFORM Certificate chain\n\n";
  Result<platform::TcpConnection> conn = platform::TcpConnection::Dial(e.host, e.port, bounds.connect);
  // A failed dial returns the error and no report. A failed handshake still gives a report, with
  // its message on the last line.
  if (!conn.ok()) return conn.status();
  platform::PeerChain chain = platform::RecordPeerChain(*conn, bounds.handshake);
  if (chain.received) appendChain(text, platform::JoinHostPort(e.host, e.port), chain);
  text +=
      fmt::format("handshake result = {}\n", chain.handshake.ok() ? "success" : chain.handshake.message());
  if (Status closed = conn->Close(); !closed.ok())
    log::Warning("failed to close connection {}, {}", conn->peer(), closed.message());
  return text;
}

Result<std::string> CheckConnections(const Context&, const discovery::VornProcess&,
                                     const std::string& work_dir) {
  // Context and process are not used. The hosts come from the current settings, checked with the
  // default connect bound.
  std::vector<remoteHost> hosts = PlatformEndpoints(settings::Current());
  return saveToFile(work_dir, "platform_hosts_ports_test.txt",
                    ConnectionsReport(hosts, ConnectivityBounds{}.connect));
}

Result<std::string> CheckCertificateChain(const Context&, const discovery::VornProcess&,
                                          const std::string& work_dir) {
  // Only the US agent-management endpoint is probed.
  Result<std::string> text =
      CertificateChainReport(settings::Current().us.agent_management, ConnectivityBounds{});
  if (!text.ok()) return text.status();
  return saveToFile(work_dir, "platform_cert_chain.txt", *text);
}

}  // namespace gleaner::collectors
