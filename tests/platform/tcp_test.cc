/*
 * Tests the TCP helpers on loopback: host lookup, joining a host and a port, and dialing. Failures
 * are expected in a fixed wording: a lookup failure names the host, and a dial failure names the
 * address, the failing step and the cause. A failed lookup is reported with kind kNotFound.
 */
#include "platform/tcp.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "testing/loopback_listener.h"

namespace gleaner::platform {
namespace {

using namespace std::chrono_literals;

TEST(TcpTest, LookupHost) {
  EXPECT_EQ(*LookupHost("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(*LookupHost("::1"), std::vector<std::string>{"::1"});
  // Names under the reserved .invalid domain, in any letter case and with a trailing dot, as well
  // as the empty name, must all fail the same way.
  for (const char* name : {"agent.us.nimbar.invalid", "INVALID", "x.Invalid.", ""}) {
    Result<std::vector<std::string>> r = LookupHost(name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.status().kind(), Status::Kind::kNotFound) << name;
    EXPECT_EQ(r.status().message(), fmt::format("lookup {}: no such host", name));
  }
}

TEST(TcpTest, JoinHostPort) {
  EXPECT_EQ(JoinHostPort("10.0.0.1", 443), "10.0.0.1:443");
  // An IPv6 literal contains colons, so it is bracketed before the port is added.
  EXPECT_EQ(JoinHostPort("2001:db8::7", 5044), "[2001:db8::7]:5044");
  EXPECT_EQ(JoinHostPort("host.test", 1), "host.test:1");
}

TEST(TcpTest, DialConnectsOrSaysWhyNot) {
  testing::LoopbackListener open;
  // closed exists only to obtain a free port; once it is closed, dialing that port is refused.
  testing::LoopbackListener closed;
  ASSERT_NE(open.port(), 0);
  const int closed_port = closed.port();
  closed.Close();

  Result<TcpConnection> conn = TcpConnection::Dial("127.0.0.1", open.port(), 5s);
  ASSERT_TRUE(conn.ok()) << conn.status().message();
  // peer() gives the dialed address in host:port form.
  EXPECT_EQ(conn->peer(), "127.0.0.1:" + std::to_string(open.port()));
  EXPECT_TRUE(conn->Close().ok());
  EXPECT_TRUE(conn->Close().ok());  // a second close is harmless

  struct Case {
    std::string host;
    int port;
    std::string error;
  } cases[] = {
      {"127.0.0.1", closed_port,
       fmt::format("dial tcp 127.0.0.1:{}: connect: Connection refused", closed_port)},
      {"ingest.eu.nimbar.invalid", 5044, "lookup ingest.eu.nimbar.invalid: no such host"},
      {"127.0.0.1", 0, "dial tcp 127.0.0.1:0: invalid port"},
      {"127.0.0.1", 65536, "dial tcp 127.0.0.1:65536: invalid port"},
  };
  // The cases cover refusal, a failed lookup, and ports just outside 1 to 65535, which report
  // invalid port rather than a connect error.
  for (const Case& c : cases) {
    Result<TcpConnection> r = TcpConnection::Dial(c.host, c.port, 5s);
    ASSERT_FALSE(r.ok()) << c.host;
    EXPECT_EQ(r.status().message(), c.error);
  }
}

}  // namespace
}  // namespace gleaner::platform
