// A TCP listener on a free port of the loopback address (127.0.0.1, or ::1) that accepts
// connections (the kernel does, into its backlog) but never reads or answers: a silent peer, or,
// once closed, a port where nothing listens. Its backlog holds 128 connections. For tests; one object belongs
// to one thread.
#pragma once

namespace gleaner::testing {

class LoopbackListener {
 public:
  // port() stays 0 when the socket could not be set up (no IPv6 on the machine, say).
  explicit LoopbackListener(bool ipv6 = false);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // Stops listening: the port then refuses connections.
  void Close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace gleaner::testing
