/*
 * Tests the platform connectivity checks: parsing of endpoint settings, the 24-row endpoint table
 * built from settings, the text report of TCP reachability, the report of a server's TLS
 * certificate chain, and the two collectors that write these reports to files. Tests stand in for
 * the platform with loopback listeners and a local HTTPS server. A listener that is opened and
 * then closed gives a port that refuses connections. Names under the reserved .invalid domain
 * never resolve.
 */
#include "collectors/platform_connectivity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/strings.h"
#include "collection/collection_run.h"
#include "testing/https_server.h"
#include "testing/loopback_listener.h"
#include "testing/temp_dir.h"

namespace gleaner::collectors {
namespace {

using namespace std::chrono_literals;

TEST(PlatformConnectivityTest, EndpointSettingsMayCarryTheirOwnPort) {
  struct Case {
    const char* setting;
    std::string host;
    int port;
  } cases[] = {
      {"agent.us.nimbar.invalid", "agent.us.nimbar.invalid", 443},
      {"127.0.0.1:8443", "127.0.0.1", 8443},
      {"[::1]:9000", "::1", 9000},
      {"[::1]", "::1", 443},
      {"::1", "::1", 443},  // a bare IPv6 address has no port
      {"2001:db8::7", "2001:db8::7", 443},
      {" host.test:5044 ", "host.test", 5044},
      {"host.test:http", "host.test:http", 443},  // not a port: the name fails to resolve as written
      {"host.test:0", "host.test:0", 443},
      {"host.test:65536", "host.test:65536", 443},
  };
  for (const Case& c : cases) {
    // A trailing :port is taken only when it is a number from 1 to 65535. Otherwise the whole
    // trimmed setting stays the host with the default port, so "host.test:65536" keeps 443. A bare
    // IPv6 address needs brackets before a port can be split off it.
    Endpoint e = ParseEndpoint(c.setting, 443);
    EXPECT_EQ(e.host, c.host) << c.setting;
    EXPECT_EQ(e.port, c.port) << c.setting;
  }
}

TEST(PlatformConnectivityTest, TheTableFollowsTheSettings) {
  settings::Settings s = settings::Defaults();
  std::vector<remoteHost> rows = PlatformEndpoints(s);
  // Rows 0-15 are looked up by hostname, eight for the US plane and then eight for the EU plane.
  // Rows 16-23 are dialled by address as written.
  ASSERT_EQ(rows.size(), 24u);
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_FALSE(rows[i].hostname.empty()) << i;
    EXPECT_TRUE(rows[i].ip.empty()) << i;
    EXPECT_EQ(rows[i].plane, i < 8 ? "US" : "EU") << i;
    EXPECT_EQ(rows[i].port, 443) << i;
  }
  const char* planes[] = {"US", "US", "EU", "EU", "US", "US", "EU", "EU"};
  // Only rows 21 and 23 use port 5044; those are the two ingestor rows checked below.
  const int ports[] = {443, 443, 443, 443, 443, 5044, 443, 5044};
  for (size_t i = 16; i < 24; ++i) {
    EXPECT_TRUE(rows[i].hostname.empty()) << i;
    EXPECT_FALSE(rows[i].ip.empty()) << i;
    EXPECT_EQ(rows[i].plane, planes[i - 16]) << i;
    EXPECT_EQ(rows[i].port, ports[i - 16]) << i;
  }
  // Rows 1 and 9 sit at the same offset in the US and EU blocks.
  EXPECT_EQ(rows[1].hostname, s.us.agent_management);
  EXPECT_EQ(rows[9].hostname, s.eu.agent_management);
  // The US plane's directly connected proxy is the agent authentication proxy (row 5); only the EU
  // plane's lies under its alternative domain.
  EXPECT_EQ(rows[20].ip, rows[4].hostname);
  EXPECT_NE(rows[22].ip, rows[12].hostname);
  EXPECT_EQ(rows[21].ip, s.us.ingestor);
  EXPECT_EQ(rows[23].ip, s.eu.ingestor);

  // A site that moves the US proxy keeps both rows on it unless the direct one is set too.
  s = settings::FromLookup([](const std::string& name) -> std::optional<std::string> {
    // Every other name gets nullopt and so keeps its default.
    if (name == "GLEANER_PLATFORM_US_AGENT_AUTH_PROXY") return "proxy.example.test";
    return std::nullopt;
  });
  rows = PlatformEndpoints(s);
  EXPECT_EQ(rows[4].hostname, "proxy.example.test");
  // Row 20 follows row 4 because the direct proxy setting was not given a value of its own.
  EXPECT_EQ(rows[20].ip, "proxy.example.test");
}

TEST(PlatformConnectivityTest, ReportsEachEndpoint) {
  testing::LoopbackListener open4;
  testing::LoopbackListener closed;
  ASSERT_NE(open4.port(), 0);
  ASSERT_NE(closed.port(), 0);
  // The port is read before Close so that the refused-connection rows target a port where nothing
  // listens.
  const int closed_port = closed.port();
  closed.Close();
  const std::string p = std::to_string(open4.port());
  const std::string c = std::to_string(closed_port);

  // Rows with a hostname are resolved first and then connected to. Rows with an ip are dialled
  // without any lookup. The last row sets neither.
  std::vector<remoteHost> hosts = {
      {.hostname = "127.0.0.1", .port = open4.port(), .plane = "US"},
      {.hostname = "127.0.0.1", .port = closed_port, .plane = "US"},
      {.hostname = "agent.eu.nimbar.invalid", .port = 443, .plane = "EU"},
      {.ip = "127.0.0.1", .port = open4.port(), .plane = "EU"},
      {.ip = "127.0.0.1", .port = closed_port, .plane = "EU"},
      {.ip = "ingest.eu.nimbar.invalid", .port = 5044, .plane = "EU"},
      {.plane = "US"},
  };
  std::string text = ConnectionsReport(hosts, 5s);
  // OK lines write "IPs=" and ERROR lines write "ips=", and each ERROR line is followed by its
  // reason. Only a failed hostname connect adds a blank line after the reason. An ip row shows its
  // address as host, so the unresolvable name in an ip row fails at connect, not at resolve. An
  // empty row is reported OK with port 0.
  EXPECT_EQ(text,
            "PLATFORM HOSTNAME AND PORTS\n"
            "OK plane=US host=127.0.0.1 IPs=[127.0.0.1] port=" +
                p +
                "\n"
                "ERROR plane=US host=127.0.0.1 ips=[127.0.0.1] port=" +
                c +
                "\n"
                "can't connect to hostname:port 127.0.0.1:" +
                c +
                "\n\n"
                "ERROR plane=EU host=agent.eu.nimbar.invalid ips=[] port=443\n"
                "can't resolve hostname agent.eu.nimbar.invalid\n"
                "OK plane=EU host=127.0.0.1 IPs=[127.0.0.1] port=" +
                p +
                "\n"
                "ERROR plane=EU host=127.0.0.1 ips=[127.0.0.1] port=" +
                c +
                "\n"
                "can't connect to ip:port 127.0.0.1:" +
                c +
                "\n"
                "ERROR plane=EU host=ingest.eu.nimbar.invalid ips=[ingest.eu.nimbar.invalid] port=5044\n"
                "can't connect to ip:port ingest.eu.nimbar.invalid:5044\n"
                "OK plane=US host= IPs=[] port=0\n");
}

TEST(PlatformConnectivityTest, IPv6AddressesAreBracketedInTargets) {
  testing::LoopbackListener open6(/*ipv6=*/true);
  // A listener that cannot bind reports port 0, so a host without IPv6 loopback skips the test.
  if (open6.port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
  testing::LoopbackListener closed6(true);
  const int closed_port = closed6.port();
  closed6.Close();
  std::vector<remoteHost> hosts = {
      {.hostname = "::1", .port = open6.port(), .plane = "US"},
      {.hostname = "::1", .port = closed_port, .plane = "US"},
  };
  std::string text = ConnectionsReport(hosts, 5s);
  const std::string c = std::to_string(closed_port);
  // host= shows the bare address, while the failed target puts it in brackets so the port can be
  // told apart from the address's own colons.
  EXPECT_EQ(text,
            "PLATFORM HOSTNAME AND PORTS\n"
            "OK plane=US host=::1 IPs=[::1] port=" +
                std::to_string(open6.port()) +
                "\n"
                "ERROR plane=US host=::1 ips=[::1] port=" +
                c +
                "\n"
                "can't connect to hostname:port [::1]:" +
                c + "\n\n");
}

TEST(PlatformConnectivityTest, RecordsTheChainTheServerSends) {
  testing::HttpsServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  // The server's certificate is not in any trust store here and is listed all the same.
  Result<std::string> text = CertificateChainReport("127.0.0.1:" + std::to_string(server.port()), {});
  ASSERT_TRUE(text.ok()) << text.status().message();
  // Each certificate in the chain gets a SUBJECT line and an ISSUER line, prefixed by its index in
  // the chain, 0 being the server's own.
  EXPECT_EQ(*text,
            "PLATFORM Certificate chain\n\n"
            "--- VerifyPeerCertificate - 127.0.0.1:" +
                std::to_string(server.port()) +
                " - BEGIN\n"
                "0 - SUBJECT CN=127.0.0.1\n"
                "0 - ISSUER  CN=Gleaner Test ca\n\n"
                "--- VerifyPeerCertificate - END\n"
                "handshake result = success\n");
}

TEST(PlatformConnectivityTest, ASilentPeerEndsAtTheHandshakeBound) {
  testing::LoopbackListener silent;
  ASSERT_NE(silent.port(), 0);
  auto start = std::chrono::steady_clock::now();
  // The listener accepts TCP but never answers TLS, so only the 300 ms handshake bound can end the
  // attempt.
  Result<std::string> text = CertificateChainReport("127.0.0.1:" + std::to_string(silent.port()),
                                                    {.connect = 5s, .handshake = 300ms});
  ASSERT_TRUE(text.ok()) << text.status().message();
  // A handshake timeout is still a successful report; the timeout is recorded as the handshake
  // result.
  EXPECT_EQ(*text, "PLATFORM Certificate chain\n\nhandshake result = TLS handshake timed out after 300ms\n");
  // A generous ceiling that catches a handshake bound that is not applied, without failing on a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(PlatformConnectivityTest, NoConnectionIsAnErrorAndWritesNothing) {
  testing::LoopbackListener closed;
  const int port = closed.port();
  closed.Close();
  Result<std::string> text = CertificateChainReport("127.0.0.1:" + std::to_string(port), {});
  ASSERT_FALSE(text.ok());
  // When the connection is refused there is no report at all: the whole result is an error
  // carrying the dial message.
  EXPECT_EQ(text.status().message(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: Connection refused");
}

// The collectors as a download runs them, with every endpoint setting on loopback servers.
TEST(PlatformConnectivityTest, CollectorsWriteBothFiles) {
  testing::LoopbackListener listener;
  testing::HttpsServer server;
  ASSERT_NE(listener.port(), 0);
  ASSERT_TRUE(server.Start()) << server.error();
  const std::string endpoint = "127.0.0.1:" + std::to_string(listener.port());
  settings::Settings s = settings::Defaults();
  // All twelve host settings of both planes point at the one listener, so every row of the table
  // can connect.
  for (settings::PlatformPlane* p : {&s.us, &s.eu}) {
    for (std::string* host :
         {&p->main_host, &p->agent_management, &p->runtime_admin, &p->analytics_ingest, &p->agent_auth_proxy,
          &p->data_authenticator, &p->catalogue_files, &p->catalogue_bucket, &p->address_1, &p->address_2,
          &p->auth_proxy_direct, &p->ingestor})
      *host = endpoint;
  }
  // Only the US agent management setting points at the HTTPS server, and the chain file is
  // expected to end in a successful handshake.
  s.us.agent_management = "127.0.0.1:" + std::to_string(server.port());
  settings::ReplaceForTesting(s);
  testing::TempDir dir;
  platform::Env env;
  Context ctx(env);
  discovery::VornProcess vp;
  Result<std::string> conns = CheckConnections(ctx, vp, dir.path().string());
  Result<std::string> chain = CheckCertificateChain(ctx, vp, dir.path().string());
  // The override is cleared before any ASSERT, because a failing ASSERT returns at once and would
  // leave the settings replaced for later tests.
  settings::ReplaceForTesting(std::nullopt);
  ASSERT_TRUE(conns.ok()) << conns.status().message();
  ASSERT_TRUE(chain.ok()) << chain.status().message();
  EXPECT_EQ(*conns, (dir.path() / "platform_hosts_ports_test.txt").string());
  EXPECT_EQ(*chain, (dir.path() / "platform_cert_chain.txt").string());
  std::stringstream text;
  text << std::ifstream(*conns).rdbuf();
  int ok = 0;
  const std::string written = text.str();
  for (std::string_view line : strings::Lines(written)) ok += strings::StartsWith(line, "OK ") ? 1 : 0;
  // One OK line for each of the 24 table rows.
  EXPECT_EQ(ok, 24) << written;
  EXPECT_FALSE(strings::Contains(written, "ERROR")) << written;
  std::stringstream chain_text;
  chain_text << std::ifstream(*chain).rdbuf();
  EXPECT_TRUE(strings::EndsWith(chain_text.str(), "handshake result = success\n")) << chain_text.str();
}

}  // namespace
}  // namespace gleaner::collectors
