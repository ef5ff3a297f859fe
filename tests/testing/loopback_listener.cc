/*
 * Opens a listening TCP socket on the loopback address of either family and reads back the port
 * the kernel chose; any failed step closes the socket and leaves port_ at 0.
 */
#include "testing/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gleaner::testing {

LoopbackListener::LoopbackListener(bool ipv6) {
  // Zeroed, so the port is 0 and bind() picks a free one.
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto* sa = reinterpret_cast<sockaddr*>(&storage);
  // getsockname() overwrites `storage` and `len` with the bound address, whose port is read below.
  if (fd_ < 0 || ::bind(fd_, sa, len) != 0 || ::listen(fd_, 128) != 0 || ::getsockname(fd_, sa, &len) != 0) {
    Close();
    return;
  }
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

LoopbackListener::~LoopbackListener() { Close(); }

void LoopbackListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace gleaner::testing
