/*
 * Builds a loopback HTTPS test server. The constructor runs openssl to make two self-signed CAs
 * and a server certificate signed by the first, then loads that certificate into a cpp-httplib
 * SSLServer. Start() binds a port and runs the listening loop on its own thread. Stall() and
 * WaitForStalls() meet on mu_ and cv_, which guard stopping_ and stalls_, and the destructor sets
 * stopping_ before stopping the server. WaitUntilClientsRead() polls the kernel's TCP table rather
 * than asking the server.
 */
#include "testing/https_server.h"

#include <fstream>
#include <sstream>

#include "base/strings.h"
#include "testing/run_tool.h"

namespace gleaner::testing {
namespace {

// Writes <dir>/<name>.key and <dir>/<name>.pem: a self-signed P-256 certificate, valid for two
// days, marked as a CA that may sign certificates.
bool makeCA(const std::filesystem::path& dir, const std::string& name, std::string* error) {
  return RunOpenSSL({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(),
                     "-days", "2", "-subj", "/CN=Gleaner Test " + name, "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                    error);
}

// The port of a /proc/net/tcp address ("0100007F:1F90"), or -1.
int portOf(std::string_view address) {
  size_t colon = address.find(':');
  if (colon == std::string_view::npos) return -1;
  // The port is the hex after the colon, so "0100007F:1F90" gives 0x1F90, which is 8080; an
  // unparsable port also gives -1.
  return static_cast<int>(strings::ParseInt(address.substr(colon + 1), 16).value_or(-1));
}

// Whether some established TCP connection of 127.0.0.1 has `port` at one end, and every such
// connection has nothing left unacknowledged (tx_queue) or unread (rx_queue).
bool connectionsDrained(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  bool any = false;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    // Lines that do not split into five fields, or whose state is not "01", are skipped; the fifth
    // field reads tx_queue:rx_queue.
    if (!(fields >> slot >> local >> remote >> state >> queues) || state != "01") continue;
    if (portOf(local) != port && portOf(remote) != port) continue;
    any = true;
    if (queues != "00000000:00000000") return false;
  }
  // With no matching connection the answer is false, so waiting also waits for a client to be
  // connected.
  return any;
}

}  // namespace

bool RunOpenSSL(const std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunTool(argv, 1, std::chrono::seconds(60), false, error);
}

HttpsServer::HttpsServer() {
  const auto d = dir_.path();
  const std::string ext = dir_.Write("server.ext",
                                     "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                     "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                              .string();
  // Each step runs only if the ones before it succeeded, so error_ holds the reason for the first
  // failure.
  bool made =
      makeCA(d, "ca", &error_) && makeCA(d, "other-ca", &error_) &&
      RunOpenSSL({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  (d / "server.key").string(), "-out", (d / "server.csr").string(), "-subj", "/CN=127.0.0.1"},
                 &error_) &&
      RunOpenSSL({"x509", "-req", "-in", (d / "server.csr").string(), "-CA", (d / "ca.pem").string(),
                  "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-out", (d / "server.pem").string(),
                  "-days", "2", "-extfile", ext},
                 &error_);
  // Without certificates the server object is still made (routes can be registered) but is not valid.
  server_ = std::make_unique<httplib::SSLServer>((d / "server.pem").c_str(), (d / "server.key").c_str());
  // Checked only after openssl succeeded, so this message never replaces a reason openssl gave.
  if (made && !server_->is_valid()) error_ = "the server certificate could not be loaded";
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock before notifying, so no waiting handler misses the wake-up, and stalled
    // handlers are released before the server is stopped.
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
std::string HttpsServer::ca_file() const { return (dir_.path() / "ca.pem").string(); }
std::string HttpsServer::other_ca_file() const { return (dir_.path() / "other-ca.pem").string(); }

bool HttpsServer::Start() {
  if (!error_.empty()) return false;
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    error_ = "can't bind a port of 127.0.0.1";
    return false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Yields until the listener thread reports that it runs, or 30 seconds pass; after a timeout the
  // thread is still stopped and joined by the destructor.
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      error_ = "the server did not start listening";
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

void HttpsServer::Stall(std::chrono::seconds max) {
  std::unique_lock<std::mutex> lock(mu_);
  // The count never goes down, so WaitForStalls(count) counts every handler that has entered since
  // construction, including those already released.
  ++stalls_;
  cv_.notify_all();
  cv_.wait_for(lock, max, [this] { return stopping_; });
}

bool HttpsServer::WaitForStalls(int count, std::chrono::seconds max) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, max, [&] { return stalls_ >= count; });
}

bool HttpsServer::WaitUntilClientsRead(std::chrono::seconds max) {
  auto deadline = std::chrono::steady_clock::now() + max;
  while (!connectionsDrained(port_)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace gleaner::testing
