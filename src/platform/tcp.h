// Outgoing TCP connections for connectivity tests: host-name resolution through the system's
// resolver, and connections under a time bound. Nothing is sent here: a connection is closed again
// or handed to the TLS probe (platform/tls_probe.h).
// The functions are thread-safe; one TcpConnection belongs to one thread at a time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/files.h"

namespace gleaner::platform {

// The addresses of `host` as the system resolver gives them (IPv4 and IPv6, in its order, each
// once), as text ("192.0.2.7", "2001:db8::7"); a literal address gives itself. A name under the
// reserved top-level domain "invalid" is answered at once without asking the resolver: such names
// never resolve (RFC 6761). Error: "lookup <host>: <reason>", of kind kNotFound when the name does
// not exist.
Result<std::vector<std::string>> LookupHost(const std::string& host);

// "address:port", or "[address]:port" when the address holds a ":" (IPv6).
std::string JoinHostPort(std::string_view host, int port);

// One connected TCP socket, closed when the object dies. Movable, not copyable.
class TcpConnection {
 public:
  // Connects to `host` on `port`: a literal address directly, a name through LookupHost with its
  // addresses tried in order until one accepts. The whole attempt ends when `timeout` has passed.
  // Errors: "dial tcp <address:port>: <reason>" (the reason "i/o timeout" when the bound passed),
  // or the lookup's error.
  static Result<TcpConnection> Dial(const std::string& host, int port, std::chrono::milliseconds timeout);

  TcpConnection(TcpConnection&&) noexcept = default;
  TcpConnection& operator=(TcpConnection&&) noexcept = default;

  // The peer as "address:port" ("[address]:port" for IPv6).
  const std::string& peer() const { return peer_; }
  // The socket (non-blocking), for the TLS probe.
  int fd() const { return fd_.get(); }
  // Closes the socket. Error: "close <peer>: <reason>".
  Status Close();

 private:
  TcpConnection(Descriptor fd, std::string peer) : fd_(std::move(fd)), peer_(std::move(peer)) {}
  Descriptor fd_;
  std::string peer_;
};

}  // namespace gleaner::platform
