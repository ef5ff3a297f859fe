// The tool's HTTPS client: GET requests to memory or to a file, over HTTPS only (redirects are
// followed to HTTPS addresses only), with certificate verification always on against the
// system's trust store plus an optional PEM bundle, a bound on connecting, an optional bound on
// the whole request, an abort when the transfer stays too slow, and a size cap on every body.
// Proxies come from the environment's proxy variables, as libcurl reads them. Each call uses
// its own connection and keeps no shared state, so calls may run on several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "platform/files.h"

namespace gleaner::net {

// What one request may take, and whom it trusts.
struct RequestOptions {
  // Extra trusted CA certificates (PEM), besides the system's; empty: none. The file is read as
  // ReadCaBundle reads it (a regular file within a size cap, never waiting on a FIFO); a bundle
  // that cannot be loaded fails every request before it connects.
  std::string ca_file;
  // Header lines to send ("Code", "<value>").
  std::vector<std::pair<std::string, std::string>> headers;
  // Name resolution, TCP connection and TLS handshake together.
  std::chrono::milliseconds connect_timeout{10000};
  // The whole request, body included; zero: no bound (the slow-transfer bound still applies).
  std::chrono::milliseconds timeout{0};
  // The transfer is aborted when fewer than low_speed_bytes per second arrive for low_speed_time.
  int64_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{30};
  // A body longer than this fails the transfer (checked against Content-Length before reading).
  int64_t max_body = 1 << 20;
  // A stop asked through this token aborts the transfer within a second (the cause reads
  // "stopped"): the owner of an abandoned request ends it this way.
  std::stop_token stop;
};

// The final answer (after redirects). Bodies are read only for 2xx answers; for any other
// status the transfer stops after the headers.
struct Response {
  int status = 0;
  std::string status_line;  // code and reason, "404 Not Found" (the reason filled in when not sent)
  std::string content_type;
  std::optional<int64_t> content_length;  // when the answer stated one
  std::string body;                       // Get only
  int64_t body_size = 0;                  // bytes of the body received
  std::string body_sha256;                // SHA-256 of the body received, lower-case hex
  // Ok, or why a 2xx body was not received whole: its length beyond max_body, a time bound,
  // the connection, or the writing of the file.
  Status body_error;
};

// GETs `url`. Returns the final answer once its headers have arrived (body failures are in
// body_error), or an error when no answer came: the address is not HTTPS, a connection, TLS or
// certificate failure, a time bound before the headers, or an unreadable CA bundle ("can't load
// the CA certificates of <file>: <cause>"). Error texts are libcurl's description and detail.
Result<Response> Get(const std::string& url, const RequestOptions& options);

// As Get, but writes the body of a 2xx answer to `out` (from its current position) instead of
// keeping it in memory. Nothing is written for other answers.
Result<Response> GetToFile(const std::string& url, const RequestOptions& options, platform::File& out);

// Whether the body's digest is `expected_sha256` (hexadecimal, any case). Error: "SHA-256 of the
// download is <got>, expected <expected>".
Status CheckSHA256(const Response& response, std::string_view expected_sha256);

// The usual reason phrase of an HTTP status code ("Not Found" for 404); empty when unknown.
std::string ReasonPhrase(int status);

}  // namespace gleaner::net
