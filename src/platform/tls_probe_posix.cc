#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/tls_probe.h"

namespace gleaner::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct ctxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct sslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

std::string opensslError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// Keeps the certificates the peer sent, in its order, and accepts them: judging them is not the
// probe's task. The untrusted stack of the store context is the chain exactly as received.
int recordChain(X509_STORE_CTX* store, void* arg) {
  auto* chain = static_cast<PeerChain*>(arg);
  chain->received = true;
  chain->certificates.clear();
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
  if (sent == nullptr) {
    if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
      unsigned char* der = nullptr;
      int n = i2d_X509(leaf, &der);
      if (n > 0) chain->certificates.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(n));
      OPENSSL_free(der);
    }
    return 1;
  }
  for (int i = 0; i < sk_X509_num(sent); ++i) {
    unsigned char* der = nullptr;
    int n = i2d_X509(sk_X509_value(sent, i), &der);
    chain->certificates.emplace_back(n > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n))
                                           : std::string());
    OPENSSL_free(der);
  }
  return 1;
}

// Waits until the socket is ready for what OpenSSL asked; false when the deadline passed.
bool waitReady(int fd, int ssl_error, Clock::time_point deadline) {
  short events = ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    return n != 0;  // ready, or a poll error that the next SSL_connect reports
  }
}

// "30s", or "300ms" for a bound that is not whole seconds.
std::string boundText(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return fmt::format("{}s", bound.count() / 1000);
  return fmt::format("{}ms", bound.count());
}

}  // namespace

PeerChain RecordPeerChain(TcpConnection& connection, std::chrono::milliseconds timeout) {
  PeerChain chain;
  const Clock::time_point deadline = Clock::now() + timeout;
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, ctxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) {
    chain.handshake = Status::Error(opensslError());
    return chain;
  }
  // SSL_VERIFY_PEER makes OpenSSL hand the received chain to recordChain, which accepts it.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx.get(), recordChain, &chain);
  std::unique_ptr<SSL, sslFree> ssl(SSL_new(ctx.get()));
  if (!ssl || SSL_set_fd(ssl.get(), connection.fd()) != 1) {
    chain.handshake = Status::Error(opensslError());
    return chain;
  }
  SSL_set_connect_state(ssl.get());
  for (;;) {
    ERR_clear_error();
    errno = 0;
    int rc = SSL_connect(ssl.get());
    if (rc == 1) return chain;
    int err = SSL_get_error(ssl.get(), rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (waitReady(connection.fd(), err, deadline)) continue;
      chain.handshake =
          Status::Make(Status::Kind::kTimeout, "TLS handshake timed out after " + boundText(timeout));
      return chain;
    }
    if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0)) {
      chain.handshake = Status::Error("the server closed the connection during the TLS handshake");
    } else if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      chain.handshake = Status::Errorf("TLS handshake: {}", std::strerror(errno));
    } else {
      chain.handshake = Status::Errorf("TLS handshake: {}", opensslError());
    }
    return chain;
  }
}

}  // namespace gleaner::platform
