#include "net/https_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <functional>
#include <memory>
#include <mutex>

#include "base/sha256.h"
#include "base/strings.h"
#include "net/ca_bundle.h"

namespace gleaner::net {
namespace {

// Requests abandoned by a caller's time limit may still be inside a TLS exchange when the program
// ends; OpenSSL's own clean-up at exit would free state under them. The operating system reclaims
// it anyway, so the clean-up is switched off before anything else initialises the library.
const bool kOpenSSLInit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the body of a 2xx answer goes; an error stops the transfer.
using bodySink = std::function<Status(std::string_view chunk)>;

// What one transfer saw; filled by libcurl's callbacks on the calling thread.
struct transfer {
  const RequestOptions* options = nullptr;
  bodySink sink;
  Response response;
  bool location = false;
  bool headers_done = false;  // the final answer's headers are complete
  bool body_skipped = false;  // not a 2xx answer: the transfer was stopped after the headers
  Sha256 digest;
  std::string cause;   // a failure found by a callback, told instead of libcurl's own text
  std::string ca_pem;  // the extra CA certificates, read before the transfer starts
};

bool success(int status) { return status >= 200 && status < 300; }

void onStatusLine(transfer* t, std::string_view line) {
  // A new answer begins (after an interim or a redirect answer).
  Response& r = t->response;
  t->headers_done = false;
  t->location = false;
  r.content_type.clear();
  r.content_length.reset();
  std::string_view rest = strings::TrimSpace(line);
  size_t sp = rest.find(' ');
  rest = sp == std::string_view::npos ? std::string_view() : strings::TrimSpace(rest.substr(sp + 1));
  size_t sp2 = rest.find(' ');
  std::string_view code = rest.substr(0, sp2);
  std::string_view reason =
      sp2 == std::string_view::npos ? std::string_view() : strings::TrimSpace(rest.substr(sp2));
  r.status = static_cast<int>(strings::ParseInt(code).value_or(0));
  r.status_line = std::string(code) + " " + (reason.empty() ? ReasonPhrase(r.status) : std::string(reason));
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<transfer*>(user);
  std::string_view line(data, size * count);
  if (strings::StartsWith(line, "HTTP/")) {
    onStatusLine(t, line);
    return size * count;
  }
  if (strings::TrimSpace(line).empty()) {
    int status = t->response.status;
    bool interim = status / 100 == 1 || (status / 100 == 3 && t->location);
    if (!interim) t->headers_done = true;
    return size * count;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string name = strings::ToLower(strings::TrimSpace(line.substr(0, colon)));
  std::string_view value = strings::TrimSpace(line.substr(colon + 1));
  if (name == "location") {
    t->location = true;
  } else if (name == "content-type") {
    t->response.content_type = std::string(value);
  } else if (name == "content-length") {
    std::optional<int64_t> n = strings::ParseInt(value);
    if (n && *n >= 0) t->response.content_length = *n;
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<transfer*>(user);
  Response& r = t->response;
  size_t n = size * count;
  if (!success(r.status)) {
    t->body_skipped = true;  // the status decides; the body is not needed
    return CURL_WRITEFUNC_ERROR;
  }
  const int64_t max = t->options->max_body;
  if ((r.content_length && *r.content_length > max) || r.body_size + static_cast<int64_t>(n) > max) {
    t->cause = fmt::format("answer body longer than {} bytes", max);
    return CURL_WRITEFUNC_ERROR;
  }
  std::string_view chunk(data, n);
  Status written = t->sink(chunk);
  if (!written.ok()) {
    t->cause = written.message();
    return CURL_WRITEFUNC_ERROR;
  }
  t->digest.Update(chunk);
  r.body_size += static_cast<int64_t>(n);
  return n;
}

// Aborts the transfer once a stop is requested (libcurl calls this at least once a second, and
// at every piece of data).
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<transfer*>(user);
  if (!t->options->stop.stop_requested()) return 0;
  t->cause = "stopped";
  return 1;
}

// Adds the configured CA certificates to the trust store libcurl has set up.
CURLcode onSSLContext(CURL*, void* ssl_ctx, void* user) {
  auto* t = static_cast<transfer*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (Status added = AddCaBundle(store, t->ca_pem, t->options->ca_file); !added.ok()) {
    t->cause = added.message();
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

std::string causeOf(CURLcode rc, const char* errbuf, const transfer& t) {
  if (!t.cause.empty()) return t.cause;
  if (errbuf[0] != '\0') return fmt::format("{}: {}", curl_easy_strerror(rc), errbuf);
  return curl_easy_strerror(rc);
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

Result<Response> perform(const std::string& url, const RequestOptions& options, bodySink sink) {
  (void)kOpenSSLInit;  // initialised before the first request; nothing to report
  globalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Status::Error("can't create an HTTP client");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  for (const auto& [name, value] : options.headers) {
    // A line break would let a value add header lines of its own.
    if (hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos)
      return Status::Errorf("header {:?} can't be sent", name);
    curl_slist* grown = curl_slist_append(headers.get(), (name + ": " + value).c_str());
    if (grown == nullptr) return Status::Error("can't create an HTTP client");
    headers.release();
    headers.reset(grown);
  }

  transfer t;
  t.options = &options;
  t.sink = std::move(sink);
  if (!options.ca_file.empty()) {
    // Read once, before any connection: a file that cannot be read fails at once, never midway.
    Result<std::string> pem = ReadCaBundle(options.ca_file);
    if (!pem.ok()) return pem.status();
    t.ca_pem = std::move(*pem);
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.low_speed_bytes));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  // What keeps the request safe is never left to a default that an option failed to change.
  for (CURLcode set :
       {curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"),
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L), curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L)}) {
    if (set != CURLE_OK) return Status::Errorf("can't set up the HTTPS client: {}", curl_easy_strerror(set));
  }
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (options.stop.stop_possible()) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (!options.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);  // the store is changed below: never share it
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
  }

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK && !t.headers_done) return Status::Error(causeOf(rc, errbuf, t));
  Response r = std::move(t.response);
  r.body_sha256 = t.digest.HexDigest();
  if (rc != CURLE_OK && !t.body_skipped) r.body_error = Status::Error(causeOf(rc, errbuf, t));
  return r;
}

}  // namespace

Result<Response> Get(const std::string& url, const RequestOptions& options) {
  std::string body;
  Result<Response> r = perform(url, options, [&body](std::string_view chunk) {
    body.append(chunk);
    return Status::Ok();
  });
  if (r.ok()) r->body = std::move(body);
  return r;
}

Result<Response> GetToFile(const std::string& url, const RequestOptions& options, platform::File& out) {
  return perform(url, options,
                 [&out](std::string_view chunk) { return out.WriteAll(chunk.data(), chunk.size()); });
}

Status CheckSHA256(const Response& response, std::string_view expected_sha256) {
  if (strings::ToLower(expected_sha256) == response.body_sha256) return Status::Ok();
  return Status::Errorf("SHA-256 of the download is {}, expected {}", response.body_sha256, expected_sha256);
}

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace gleaner::net
