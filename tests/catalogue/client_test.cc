#include "catalogue/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "base/strings.h"
#include "testing/https_server.h"

namespace gleaner::catalogue {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAsset =
    R"({"groupId":"org.vorn.connectors","assetId":"vorn-http-connector","version":"1.3.0","isPublic":true,)"
    R"("createdDate":"2024-05-01T10:15:00Z","updatedDate":"2024-06-01T10:15:00Z"})";

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get(
        "/bazaar/api/v2/assets/org.vorn.connectors/vorn-http-connector",
        [](const httplib::Request&, httplib::Response& res) { res.set_content(kAsset, "application/json"); });
    s.Get("/bazaar/api/v2/assets/org.vorn.connectors/not-json",
          [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html>oops</html>", "text/html");
          });
    s.Get("/bazaar/api/v2/assets/org.vorn.connectors/huge",
          [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(4 << 20, ' ') + kAsset, "application/json");
          });
    s.Get("/bazaar/api/v2/assets/org.vorn.connectors/stall-headers",
          [this](const httplib::Request&, httplib::Response& res) {
            server_.Stall();
            res.set_content(kAsset, "application/json");
          });
    s.Get("/bazaar/api/v2/assets/org.vorn.connectors/stall-body",
          [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
              sink.write("{\"version\":", 11);
              server_.Stall();
              sink.done();
              return true;
            });
          });
    s.Get("/bazaar/api/v2/assets/org.vorn.connectors/moved",
          [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/bazaar/api/v2/assets/org.vorn.connectors/vorn-http-connector");
          });
    s.Get(R"(/bazaar/api/v2/assets/.*/echo)", [](const httplib::Request& req, httplib::Response& res) {
      // Answers with the path as the server received it.
      res.set_content(R"({"version":"1.0.0","description":")" + req.target + "\"}", "application/json");
    });
    ASSERT_TRUE(server_.Start()) << server_.error();
    config_.base_url = server_.base_url();
    config_.ca_file = server_.ca_file();
  }

  testing::HttpsServer server_;
  ClientConfig config_;
};

TEST_F(ClientTest, RetrievesAnAsset) {
  auto a = Retrieve(config_, "org.vorn.connectors", "vorn-http-connector");
  ASSERT_TRUE(a.ok()) << a.status().message();
  EXPECT_EQ(a->AssetID, "vorn-http-connector");
  EXPECT_EQ(a->Version, "1.3.0");
  EXPECT_TRUE(a->IsPublic);
  EXPECT_GT(a->Compare("1.2.0"), 0);
}

TEST_F(ClientTest, FollowsRedirects) {
  auto a = Retrieve(config_, "org.vorn.connectors", "moved");
  ASSERT_TRUE(a.ok()) << a.status().message();
  EXPECT_EQ(a->Version, "1.3.0");
}

TEST_F(ClientTest, ErrorsNameTheAddressAndCause) {
  config_.timeout = 1500ms;  // the stalling server; the real bound is 10 seconds
  const std::string base = server_.base_url() + "/bazaar/api/v2/assets/org.vorn.connectors/";
  struct Case {
    const char* asset;
    std::string want_prefix;
    const char* want_cause;  // a part of the cause, or ""
  };
  const Case kCases[] = {
      {"unknown", "can't retrieve asset, status code 404 Not Found", ""},
      {"not-json", "can't parse json response, request " + base + "not-json: ", "parse error"},
      {"huge", "can't read response, request " + base + "huge: ", "longer than 1048576 bytes"},
      {"stall-headers", "can't get request " + base + "stall-headers: ", "Timeout was reached"},
  };
  for (const auto& c : kCases) {
    auto a = Retrieve(config_, "org.vorn.connectors", c.asset);
    ASSERT_FALSE(a.ok()) << c.asset;
    const std::string& msg = a.status().message();
    EXPECT_TRUE(strings::StartsWith(msg, c.want_prefix)) << c.asset << ": " << msg;
    EXPECT_TRUE(strings::Contains(msg, c.want_cause)) << c.asset << ": " << msg;
  }
}

// A body that stops coming is a failed read, whatever the speed of the machine: the request is
// ended once the server has sent the headers and part of the body, stalls, and the client has
// read what was sent.
TEST_F(ClientTest, ABodyThatStallsIsAFailedRead) {
  config_.timeout = 10min;
  std::stop_source stop;
  std::thread stopper([&] {
    EXPECT_TRUE(server_.WaitForStalls(1));
    EXPECT_TRUE(server_.WaitUntilClientsRead());
    stop.request_stop();
  });
  auto a = Retrieve(config_, "org.vorn.connectors", "stall-body", stop.get_token());
  stopper.join();
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.status().message(), "can't read response, request " + server_.base_url() +
                                      "/bazaar/api/v2/assets/org.vorn.connectors/stall-body: stopped");
}

TEST_F(ClientTest, VerifiesTheServerCertificate) {
  const std::string url =
      server_.base_url() + "/bazaar/api/v2/assets/org.vorn.connectors/vorn-http-connector";
  struct Case {
    std::string ca_file;
    const char* cause;
  };
  const Case kCases[] = {
      {"", "certificate"},                       // the system's trust store alone does not know the test CA
      {server_.other_ca_file(), "certificate"},  // a CA that did not issue the server's certificate
      {"/nonexistent/ca.pem",
       "can't load the CA certificates of /nonexistent/ca.pem"},  // an unreadable bundle fails every request
  };
  for (const auto& c : kCases) {
    config_.ca_file = c.ca_file;
    auto a = Retrieve(config_, "org.vorn.connectors", "vorn-http-connector");
    ASSERT_FALSE(a.ok()) << c.ca_file;
    EXPECT_TRUE(strings::StartsWith(a.status().message(), "can't get request " + url + ": "))
        << a.status().message();
    EXPECT_TRUE(strings::Contains(a.status().message(), c.cause)) << a.status().message();
  }
}

TEST_F(ClientTest, PlainHTTPIsRefused) {
  config_.base_url = "http://127.0.0.1:" + std::to_string(server_.port());
  auto a = Retrieve(config_, "org.vorn.connectors", "vorn-http-connector");
  ASSERT_FALSE(a.ok());
  EXPECT_TRUE(strings::StartsWith(a.status().message(), "can't get request http://127.0.0.1:"))
      << a.status().message();

  // An address configured with a password is told without it.
  config_.base_url = "http://gleaner:s3cret@127.0.0.1:" + std::to_string(server_.port());
  auto b = Retrieve(config_, "org.vorn.connectors", "vorn-http-connector");
  ASSERT_FALSE(b.ok());
  EXPECT_TRUE(
      strings::StartsWith(b.status().message(), "can't get request http://gleaner:********@127.0.0.1:"))
      << b.status().message();
  EXPECT_FALSE(strings::Contains(b.status().message(), "s3cret"));
}

TEST_F(ClientTest, IdsCannotChangeThePath) {
  auto a = Retrieve(config_, "org.vorn/../../admin?x=1#", "echo");
  ASSERT_TRUE(a.ok()) << a.status().message();
  EXPECT_EQ(a->Description, "/bazaar/api/v2/assets/org.vorn%2F..%2F..%2Fadmin%3Fx%3D1%23/echo");
  auto dots = Retrieve(config_, "..", "echo");
  ASSERT_TRUE(dots.ok()) << dots.status().message();
  EXPECT_EQ(dots->Description, "/bazaar/api/v2/assets/%2E%2E/echo");
}

TEST_F(ClientTest, ConcurrentLookups) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; i++) {
    threads.emplace_back([&] {
      if (Retrieve(config_, "org.vorn.connectors", "vorn-http-connector").ok()) good++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 10);
}

TEST(AssetURLTest, PlainIdsAreInsertedUnchanged) {
  EXPECT_EQ(AssetURL("https://us.nimbar.invalid", "com.ostrand.modules", "ostrand-json_module~1"),
            "https://us.nimbar.invalid/bazaar/api/v2/assets/com.ostrand.modules/ostrand-json_module~1");
  EXPECT_EQ(AssetURL("https://h", "a b", "é"), "https://h/bazaar/api/v2/assets/a%20b/%C3%A9");
  EXPECT_EQ(AssetURL("https://h", "", "."), "https://h/bazaar/api/v2/assets//%2E");
}

TEST(DefaultClientConfigTest, ComesFromTheSettings) {
  settings::Settings s = settings::Defaults();
  s.catalogue_url = "https://catalogue.example.invalid";
  s.ca_file = "/etc/gleaner/ca.pem";
  settings::ReplaceForTesting(s);
  ClientConfig c = DefaultClientConfig();
  settings::ReplaceForTesting(std::nullopt);
  EXPECT_EQ(c.timeout, 10s);
  EXPECT_EQ(c.base_url, "https://catalogue.example.invalid");
  EXPECT_EQ(c.ca_file, "/etc/gleaner/ca.pem");
}

}  // namespace
}  // namespace gleaner::catalogue
