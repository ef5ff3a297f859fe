// The TLS probe: a TLS client handshake over a TCP connection that records the certificates the
// server presents, exactly as it sends them, without judging them: no server name is sent, and
// neither the chain nor the host name is verified, so that a certificate the local trust store
// would reject (a proxy's, say) is shown rather than refused. Nothing but the handshake is sent.
// Used to show an administrator what stands between the host and a platform endpoint; never for
// a connection that carries data. Thread-safe (each call has its own TLS state).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/tcp.h"

namespace gleaner::platform {

struct PeerChain {
  // True once the server's certificate message arrived; `certificates` then holds its
  // certificates (DER) in the order received, the server's own first.
  bool received = false;
  std::vector<std::string> certificates;
  // Ok when the handshake completed; otherwise why not: "TLS handshake timed out after <n>s" (or "<n>ms"),
  // "the server closed the connection during the TLS handshake", or OpenSSL's reason.
  Status handshake;
};

// Runs the handshake over `connection` within `timeout` in all, and leaves the connection open
// (the caller closes it).
PeerChain RecordPeerChain(TcpConnection& connection, std::chrono::milliseconds timeout);

}  // namespace gleaner::platform
