// An HTTPS server on 127.0.0.1 for tests, with its own test CA made by the openssl tool: a client
// that trusts ca_file() verifies the server's certificate (for 127.0.0.1 and localhost) normally.
// Handlers run on the server's threads; Stall() lets a handler hang until the server stops.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "testing/temp_dir.h"

namespace gleaner::testing {

class HttpsServer {
 public:
  // Makes the CA and the server certificate; a failure shows in Start() and error().
  HttpsServer();
  ~HttpsServer();  // releases stalled handlers, then stops the server
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Routes are registered before Start(), with cpp-httplib's patterns and handlers.
  httplib::Server& server() { return *server_; }

  // Binds a free port of 127.0.0.1 and waits (bounded) until the server listens. Returns false
  // with a reason in error() when it could not.
  bool Start();

  int port() const { return port_; }
  // "https://127.0.0.1:<port>"
  std::string base_url() const;
  // The test CA's certificate (PEM), to trust in the client.
  std::string ca_file() const;
  // A second CA, not the server's issuer: trusting it alone must make verification fail.
  std::string other_ca_file() const;
  const std::string& error() const { return error_; }

  // For handlers: blocks until the server is stopping or `max` has passed.
  void Stall(std::chrono::seconds max = std::chrono::seconds(60));
  // For tests: waits until `count` handlers in all have entered Stall(), or `max` has passed;
  // returns whether they did.
  bool WaitForStalls(int count, std::chrono::seconds max = std::chrono::seconds(60));
  // For tests: waits until every byte the server has sent on its open connections has been
  // acknowledged and read by the client (both queues empty in /proc/net/tcp), or `max` has passed;
  // returns whether it was. Once it is, a client has handled what a stalled handler sent.
  bool WaitUntilClientsRead(std::chrono::seconds max = std::chrono::seconds(60));

 private:
  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::string error_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int stalls_ = 0;
};

// Runs the openssl tool with `args`; returns false (and fills `error`) when it fails.
bool RunOpenSSL(const std::vector<std::string>& args, std::string* error);

}  // namespace gleaner::testing
