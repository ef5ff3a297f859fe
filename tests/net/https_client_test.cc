/*
 * Drives Get and GetToFile against a local HTTPS test server whose routes each provoke one
 * behaviour: a plain answer, a 404, redirects within HTTPS and down to plain HTTP, fixed and
 * chunked 3000-byte bodies, and handlers that stall. The fixture registers every route before
 * starting the server and points the request options at the server's CA file, so each test changes
 * only the options it probes. A request that fails comes back as an error Result. Problems with
 * the body are reported in the response's body_error, and the status is kept.
 */
#include "net/https_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "base/sha256.h"
#include "base/strings.h"
#include "testing/https_server.h"
#include "testing/loopback_listener.h"
#include "testing/temp_dir.h"

namespace gleaner::net {
namespace {

using namespace std::chrono_literals;

class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    // Echoes the X-Name request header so a test can see that the option headers reach the server.
    s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("hello " + req.get_header_value("X-Name"), "text/plain");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such thing", "text/plain");
    });
    // A relative redirect on the same server, which GetsTheBodyWithItsFacts expects the client to
    // follow.
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    s.Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
      // Same port but the http scheme; RefusesWhatIsNotVerifiedHTTPS expects the client to refuse
      // to follow it.
      res.set_redirect("http://127.0.0.1:" + std::to_string(server_.port()) + "/hello");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      // Sent with a Content-Length of 3000, above the 2048-byte cap set in
      // BoundsTheBodyAndTheTime.
      res.set_content(std::string(3000, 'x'), "application/octet-stream");
    });
    s.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t offset, httplib::DataSink& sink) {
                                         // The provider gets the offset already sent: 500-byte
                                         // chunks at offsets 0, 500 … 2500 make 3000 bytes, and
                                         // the call at 3000 ends the stream. With no
                                         // Content-Length, the size can only be caught while
                                         // receiving.
                                         if (offset >= 3000) {
                                           sink.done();
                                           return true;
                                         }
                                         std::string chunk(500, 'x');
                                         sink.write(chunk.data(), chunk.size());
                                         return true;
                                       });
    });
    s.Get("/stall-headers", [this](const httplib::Request&, httplib::Response& res) {
      // Blocks before any header is written, so only the whole-request timeout can end the wait.
      server_.Stall();
      res.set_content("late", "text/plain");
    });
    s.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        sink.write("a", 1);
        // After one byte the stream stalls, so the transfer falls under low_speed_bytes per
        // low_speed_time well before the whole-request bound.
        server_.Stall();
        sink.done();
        return true;
      });
    });
    ASSERT_TRUE(server_.Start()) << server_.error();
    options_.ca_file = server_.ca_file();
  }

  std::string url(const std::string& path) const { return server_.base_url() + path; }

  testing::HttpsServer server_;
  RequestOptions options_;
};

TEST_F(HttpsClientTest, GetsTheBodyWithItsFacts) {
  options_.headers = {{"X-Name", "gleaner"}};
  auto r = Get(url("/hello"), options_);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->status_line, "200 OK");
  EXPECT_EQ(r->body, "hello gleaner");
  // 13 is the length of "hello gleaner".
  EXPECT_EQ(r->body_size, 13);
  EXPECT_EQ(r->body_sha256, Sha256::Hex("hello gleaner"));
  EXPECT_EQ(r->content_type, "text/plain");
  EXPECT_EQ(r->content_length, 13);
  EXPECT_TRUE(r->body_error.ok());

  auto moved = Get(url("/moved"), options_);
  ASSERT_TRUE(moved.ok()) << moved.status().message();
  // The redirect keeps the options, so the X-Name header still reaches /hello after it.
  EXPECT_EQ(moved->body, "hello gleaner");
}

TEST_F(HttpsClientTest, OtherAnswersKeepTheirStatusButNoBody) {
  auto r = Get(url("/missing"), options_);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->status_line, "404 Not Found");
  // A non-success answer is a successful Result with its status, but the body it sent ("no such
  // thing") is not kept, and that is no body error.
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(r->body_size, 0);
  EXPECT_TRUE(r->body_error.ok()) << r->body_error.message();
}

TEST_F(HttpsClientTest, RefusesWhatIsNotVerifiedHTTPS) {
  struct Case {
    std::string url;
    std::string ca_file;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* cause;
  };
  // In order: no CA file, so the test CA is not trusted; an unrelated CA; a CA path that cannot be
  // loaded; a plain http URL; an HTTPS URL redirecting to plain HTTP; and a header value whose CR
  // LF would add a second header line.
  const Case kCases[] = {
      {url("/hello"), "", {}, "certificate"},
      {url("/hello"), server_.other_ca_file(), {}, "certificate"},
      {url("/hello"), "/nonexistent/ca.pem", {}, "can't load the CA certificates of /nonexistent/ca.pem"},
      {"http://127.0.0.1:" + std::to_string(server_.port()) + "/hello", server_.ca_file(), {}, "http"},
      {url("/to-plain"), server_.ca_file(), {}, "http"},
      {url("/hello"),
       server_.ca_file(),
       {{"X-Name", "a\r\nX-Injected: 1"}},
       "header \"X-Name\" can't be sent"},
  };
  for (const auto& c : kCases) {
    // Every case sets both fields, so no case inherits the previous case's CA file or headers.
    options_.ca_file = c.ca_file;
    options_.headers = c.headers;
    auto r = Get(c.url, options_);
    // status_line is read only when the request succeeded against expectation.
    ASSERT_FALSE(r.ok()) << c.url << " answered " << r->status_line;
    // Only a fragment of the message is compared, ignoring case.
    EXPECT_TRUE(strings::ContainsFold(r.status().message(), c.cause)) << r.status().message();
  }
}

TEST_F(HttpsClientTest, BoundsTheBodyAndTheTime) {
  options_.max_body = 2048;
  options_.timeout = 3s;
  options_.low_speed_bytes = 100;
  // /trickle sends one byte, then less than 100 bytes in the next second, so the 1-second slow
  // bound trips before the 3-second whole bound.
  options_.low_speed_time = 1s;
  struct Case {
    const char* path;
    const char* cause;
  };
  const Case kCases[] = {
      {"/big", "answer body longer than 2048 bytes"},          // refused on its Content-Length
      {"/big-chunked", "answer body longer than 2048 bytes"},  // cut off when it grows too long
      {"/trickle", "too slow"},  // the slow-transfer bound, before the whole one
  };
  for (const auto& c : kCases) {
    auto r = Get(url(c.path), options_);
    // Body limits do not fail the request: the status stays 200, at most 2048 bytes are kept, and
    // the cause goes to body_error.
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.status().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_LE(r->body_size, 2048) << c.path;
    EXPECT_TRUE(strings::Contains(r->body_error.message(), c.cause))
        << c.path << ": " << r->body_error.message();
  }

  options_.timeout = 1500ms;
  // With no headers there is no answer at all, so this stall fails the whole request once 1.5
  // seconds pass.
  auto stalled = Get(url("/stall-headers"), options_);
  ASSERT_FALSE(stalled.ok());
  EXPECT_TRUE(strings::Contains(stalled.status().message(), "Timeout was reached"))
      << stalled.status().message();
}

TEST_F(HttpsClientTest, ConnectingIsBounded) {
  testing::LoopbackListener silent;  // accepts, never answers the TLS handshake
  ASSERT_NE(silent.port(), 0);
  options_.connect_timeout = 500ms;  // no whole-request bound: only the connection's applies
  auto start = std::chrono::steady_clock::now();
  auto r = Get("https://127.0.0.1:" + std::to_string(silent.port()) + "/", options_);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(strings::Contains(r.status().message(), "Timeout was reached")) << r.status().message();
  // A loose ceiling: it only shows that the 500 ms connect bound ended the wait and the handshake
  // did not hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// A CA bundle setting that names a FIFO (or a device) must not hold the request: the file is
// refused before anything waits on it.
TEST_F(HttpsClientTest, ACaBundleThatIsNoRegularFileIsRefusedAtOnce) {
  testing::TempDir dir;
  const std::string fifo = (dir.path() / "ca.pem").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  options_.ca_file = fifo;
  // On its own thread, so a Get blocked on opening the FIFO can hang the test for at most the
  // 30-second wait.
  auto request = std::async(std::launch::async, [&] { return Get(url("/hello"), options_); });
  if (request.wait_for(30s) != std::future_status::ready) {
    // A reader waits on the FIFO: a writer that comes and goes lets it go, then the test fails.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    ADD_FAILURE() << "the request waited on the FIFO";
  }
  // get() waits for the request; if it was stuck on the FIFO, the writer above has released it by
  // now.
  auto r = request.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(),
            "can't load the CA certificates of " + fifo + ": " + fifo + ": not a regular file");
}

TEST_F(HttpsClientTest, GetToFileWritesTheBodyAndItsDigest) {
  testing::TempDir dir;
  // CreateExclusive needs a name that does not exist yet; the temporary folder is fresh, so "out"
  // is new.
  auto file = platform::File::CreateExclusive((dir.path() / "out").string(), 0600);
  ASSERT_TRUE(file.ok()) << file.status().message();
  auto r = GetToFile(url("/big"), options_, *file);
  ASSERT_TRUE(r.ok()) << r.status().message();
  ASSERT_TRUE(r->body_error.ok()) << r->body_error.message();
  ASSERT_TRUE(file->Close().ok());
  // GetToFile streams the body to the file, so the body string stays empty while body_size and
  // body_sha256 still describe the bytes.
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(r->body_size, 3000);
  EXPECT_EQ(testing::ReadFile(dir.path() / "out"), std::string(3000, 'x'));
  EXPECT_TRUE(CheckSHA256(*r, strings::ToLower(Sha256::Hex(std::string(3000, 'x')))).ok());
  std::string upper = Sha256::Hex(std::string(3000, 'x'));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // CheckSHA256 ignores the case of the hex digits: the lower-case and upper-case forms of one
  // digest both pass.
  EXPECT_TRUE(CheckSHA256(*r, upper).ok());
  Status wrong = CheckSHA256(*r, Sha256::Hex("something else"));
  // The message gives the download's digest first and the expected digest second.
  EXPECT_EQ(wrong.message(),
            "SHA-256 of the download is " + r->body_sha256 + ", expected " + Sha256::Hex("something else"));

  // Nothing is written for an answer that is not a success.
  auto other = platform::File::CreateExclusive((dir.path() / "other").string(), 0600);
  ASSERT_TRUE(other.ok());
  auto missing = GetToFile(url("/missing"), options_, *other);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
  // The 404's body never reaches the file.
  EXPECT_EQ(testing::ReadFile(dir.path() / "other"), "");
}

}  // namespace
}  // namespace gleaner::net
