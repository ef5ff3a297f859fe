// Stand-ins for the maker's patch checking tool, built with the JDK into a temporary folder: tiny
// jars that print a clean report, a clash report, a complaint on standard error, a JVM notice on
// standard error, or never end. Build() runs javac and jar once; not thread-safe. PatchToolServer
// offers them from the loopback HTTPS test server; its handlers run on the server's threads.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "testing/https_server.h"
#include "testing/temp_dir.h"

namespace gleaner::testing {

enum class ToolJar { kClean, kClash, kStderr, kNotice, kHang };

class PatchToolJars {
 public:
  // Compiles the jars; false with a reason in error() when the JDK could not.
  bool Build();
  // The path of one jar, its bytes and their SHA-256 (lower-case hex).
  std::string Path(ToolJar jar) const;
  std::string Bytes(ToolJar jar) const;
  std::string Sha256(ToolJar jar) const;
  // The JDK that built them (its bin holds java).
  std::string JdkHome() const;
  const std::string& error() const { return error_; }

 private:
  TempDir dir_;
  std::string error_;
};

// The jars of this test program, built at the first call; nullptr with the reason in `error` when
// the JDK could not build them.
const PatchToolJars* SharedPatchToolJars(std::string* error);

// Offers one jar at "/tool.jar" and a 404 answer at "/missing.jar", counting the requests.
class PatchToolServer {
 public:
  explicit PatchToolServer(const PatchToolJars& jars);
  // Starts the server; false with a reason in error() when it could not.
  bool Start();
  const std::string& error() const { return server_.error(); }
  // The jar "/tool.jar" gives from now on (kClean at first).
  void Serve(ToolJar jar) { served_ = jar; }
  int requests() const { return requests_; }
  // "https://127.0.0.1:<port>" + `path`
  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }
  std::string ca_file() const { return server_.ca_file(); }

 private:
  const PatchToolJars& jars_;
  std::atomic<int> requests_{0};
  std::atomic<ToolJar> served_{ToolJar::kClean};
  // Last, so that it is destroyed first: its handler threads end before the members they use go.
  HttpsServer server_;
};

// A fixture with the shared jars and a started server offering them.
class PatchToolServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    jars_ = SharedPatchToolJars(&error);
    ASSERT_NE(jars_, nullptr) << error;
    server_ = std::make_unique<PatchToolServer>(*jars_);
    ASSERT_TRUE(server_->Start()) << server_->error();
  }

  const PatchToolJars* jars_ = nullptr;
  std::unique_ptr<PatchToolServer> server_;
};

}  // namespace gleaner::testing
