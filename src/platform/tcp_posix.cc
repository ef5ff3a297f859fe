/*
 * Resolves names through getaddrinfo and dials TCP with non-blocking sockets under one deadline.
 * Dial turns the host into literal addresses, either itself or LookupHost's deduplicated list, and
 * hands each to connectOne, which starts a connect, polls for writability and reads SO_ERROR. The
 * first socket that connects becomes the TcpConnection; otherwise the last failure is returned.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/strings.h"
#include "platform/tcp.h"

namespace gleaner::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Whether `host` lies under the reserved top-level domain "invalid".
bool underInvalid(std::string_view host) {
  // Case is folded and trailing dots are stripped, so "Host.INVALID." and "invalid" both match,
  // while "notinvalid" does not, since the suffix needs its dot.
  std::string name = strings::ToLower(host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name == "invalid" || strings::EndsWith(name, ".invalid");
}

std::string addressText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {0};
  const void* raw = sa->sa_family == AF_INET6
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
  if (::inet_ntop(sa->sa_family, raw, buf, sizeof buf) == nullptr) return "";
  return buf;
}

// The socket address of the literal `address` and `port`; false when it is not a literal address.
bool literalAddress(const std::string& address, int port, sockaddr_storage* out, socklen_t* len) {
  *out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  // IPv4 is tried first; a name such as "example.com" fails both parses and returns false.
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    *len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    *len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped to 0 through 2^30 ms so the value fits poll's int timeout; a deadline that has passed
  // gives 0.
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1 << 30));
}

// Connects to one literal address before `deadline`; the socket stays non-blocking.
Result<Descriptor> connectOne(const std::string& address, int port, Clock::time_point deadline) {
  const std::string target = JoinHostPort(address, port);
  auto fail = [&](std::string_view reason) { return Status::Errorf("dial tcp {}: {}", target, reason); };
  sockaddr_storage sa;
  socklen_t len = 0;
  if (!literalAddress(address, port, &sa, &len)) return fail("not an address");
  Descriptor fd(::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(fmt::format("socket: {}", std::strerror(errno)));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), len) == 0) return fd;
  // A non-blocking connect normally fails with EINPROGRESS; EINTR also leaves the connect running,
  // so both go on to the wait.
  if (errno != EINPROGRESS && errno != EINTR) return fail(fmt::format("connect: {}", std::strerror(errno)));
  for (;;) {
    pollfd p{fd.get(), POLLOUT, 0};
    int left = remainingMs(deadline);
    if (left == 0) return fail("i/o timeout");
    int n = ::poll(&p, 1, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("poll: {}", std::strerror(errno)));
    if (n == 0) return fail("i/o timeout");
    break;
  }
  int err = 0;
  socklen_t err_len = sizeof err;
  // Writability only says the attempt ended; SO_ERROR holds whether it succeeded or why not, such
  // as ECONNREFUSED.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) err = errno;
  if (err != 0) return fail(fmt::format("connect: {}", std::strerror(err)));
  return fd;
}

}  // namespace

Result<std::vector<std::string>> LookupHost(const std::string& host) {
  auto notFound = [&] {
    return Status::Make(Status::Kind::kNotFound, fmt::format("lookup {}: no such host", host));
  };
  // A NUL inside the name would cut c_str() short and resolve a different name, so it is rejected
  // as not found.
  if (host.empty() || host.find('\0') != std::string::npos || underInvalid(host)) return notFound();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  // Both mean the resolver has no address for the name, which gives kNotFound like the checks
  // above.
  if (rc == EAI_NONAME || rc == EAI_NODATA) return notFound();
  if (rc == EAI_SYSTEM) return Status::Errorf("lookup {}: {}", host, std::strerror(errno));
  if (rc != 0) return Status::Errorf("lookup {}: {}", host, ::gai_strerror(rc));
  std::vector<std::string> out;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    std::string text = addressText(ai->ai_addr);
    // std::find keeps only the first copy of each address, so repeats in the list do not change
    // the resolver's order.
    if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  ::freeaddrinfo(list);
  if (out.empty()) return notFound();
  return out;
}

std::string JoinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Result<TcpConnection> TcpConnection::Dial(const std::string& host, int port,
                                          std::chrono::milliseconds timeout) {
  // The deadline starts before the lookup, so the time spent resolving comes out of the same
  // timeout as the connects.
  const Clock::time_point deadline = Clock::now() + timeout;
  if (port <= 0 || port > 65535) return Status::Errorf("dial tcp {}: invalid port", JoinHostPort(host, port));
  sockaddr_storage unused;
  socklen_t unused_len = 0;
  std::vector<std::string> addresses;
  if (literalAddress(host, port, &unused, &unused_len)) {
    addresses.push_back(host);
  } else {
    Result<std::vector<std::string>> found = LookupHost(host);
    if (!found.ok()) return found.status();
    addresses = std::move(*found);
  }
  Status last;
  for (const std::string& address : addresses) {
    Result<Descriptor> fd = connectOne(address, port, deadline);
    if (fd.ok()) return TcpConnection(std::move(*fd), JoinHostPort(address, port));
    last = fd.status();
    // Each address gets only the time left, not a fresh timeout; once that is spent, the remaining
    // addresses are skipped and the last error is returned.
    if (Clock::now() >= deadline) break;
  }
  return last;
}

Status TcpConnection::Close() {
  // A negative descriptor means nothing is open, which is not an error; EINTR from close is not
  // reported either.
  int fd = fd_.Release();
  if (fd < 0) return Status::Ok();
  if (::close(fd) != 0 && errno != EINTR) return Status::Errorf("close {}: {}", peer_, std::strerror(errno));
  return Status::Ok();
}

}  // namespace gleaner::platform
