#include "catalogue/client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <mutex>

#include "base/redact.h"
#include "base/settings.h"
#include "base/strings.h"

namespace gleaner::catalogue {
namespace {

// Lookups abandoned by a caller's time limit may still be inside a TLS exchange when the program
// ends; OpenSSL's own clean-up at exit would free state under them. The operating system reclaims
// it anyway, so the clean-up is switched off before anything else initialises the library.
const bool kOpenSSLInit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string encodeSegment(const std::string& id) {
  bool only_dots = !id.empty() && id.find_first_not_of('.') == std::string::npos;
  std::string out;
  for (unsigned char c : id) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '~' || (c == '.' && !only_dots);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string reasonOf(long code) {
  switch (code) {
    case 200:
      return "OK";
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

// What one transfer saw; filled by libcurl's callbacks on the calling thread.
struct transfer {
  const ClientConfig* config = nullptr;
  long status = 0;
  std::string status_text;  // "404 Not Found"
  bool location = false;
  bool headers_done = false;  // the final answer's headers are complete
  std::string body;
  std::string cause;  // a failure found by a callback, told instead of libcurl's own text
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<transfer*>(user);
  std::string_view line(data, size * count);
  if (strings::StartsWith(line, "HTTP/")) {
    // A new answer begins (after an interim or a redirect answer).
    t->headers_done = false;
    t->location = false;
    std::string_view rest = strings::TrimSpace(line);
    size_t sp = rest.find(' ');
    rest = sp == std::string_view::npos ? std::string_view() : strings::TrimSpace(rest.substr(sp + 1));
    size_t sp2 = rest.find(' ');
    std::string_view code = rest.substr(0, sp2);
    std::string_view reason =
        sp2 == std::string_view::npos ? std::string_view() : strings::TrimSpace(rest.substr(sp2));
    t->status = static_cast<long>(strings::ParseInt(code).value_or(0));
    t->status_text = std::string(code) + " " + (reason.empty() ? reasonOf(t->status) : std::string(reason));
  } else if (strings::StartsWith(strings::ToLower(line), "location:")) {
    t->location = true;
  } else if (strings::TrimSpace(line).empty()) {
    bool interim = t->status / 100 == 1 || (t->status / 100 == 3 && t->location);
    if (!interim) t->headers_done = true;
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<transfer*>(user);
  size_t n = size * count;
  if (t->status != 200) return CURL_WRITEFUNC_ERROR;  // the status decides; the body is not needed
  if (t->body.size() + n > t->config->max_body) {
    t->cause = fmt::format("answer body longer than {} bytes", t->config->max_body);
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.append(data, n);
  return n;
}

// Adds the configured CA certificates to the trust store libcurl has set up.
CURLcode onSSLContext(CURL*, void* ssl_ctx, void* user) {
  auto* t = static_cast<transfer*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr || X509_STORE_load_file(store, t->config->ca_file.c_str()) != 1) {
    t->cause = fmt::format("can't load the CA certificates of {}", t->config->ca_file);
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

std::string causeOf(CURLcode rc, const char* errbuf, const transfer& t) {
  if (!t.cause.empty()) return t.cause;
  if (errbuf[0] != '\0') return fmt::format("{}: {}", curl_easy_strerror(rc), errbuf);
  return curl_easy_strerror(rc);
}

}  // namespace

ClientConfig DefaultClientConfig() {
  settings::Settings s = settings::Current();
  ClientConfig c;
  c.base_url = s.catalogue_url;
  c.ca_file = s.ca_file;
  return c;
}

std::string AssetURL(const std::string& base_url, const std::string& group_id, const std::string& asset_id) {
  return base_url + "/bazaar/api/v2/assets/" + encodeSegment(group_id) + "/" + encodeSegment(asset_id);
}

Result<Asset> Retrieve(const std::string& group_id, const std::string& asset_id) {
  return Retrieve(DefaultClientConfig(), group_id, asset_id);
}

Result<Asset> Retrieve(const ClientConfig& config, const std::string& group_id, const std::string& asset_id) {
  (void)kOpenSSLInit;
  globalInit();
  const std::string url = AssetURL(config.base_url, group_id, asset_id);
  // Errors name the address without the password a configured address may carry.
  const std::string shown = redact::Text(url);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Status::Errorf("can't get request {}: can't create an HTTP client", shown);

  transfer t;
  t.config = &config;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config.timeout.count()));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (!config.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);  // the store is changed below: never share it
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
  }

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK && !t.headers_done) {
    return Status::Errorf("can't get request {}: {}", shown, causeOf(rc, errbuf, t));
  }
  if (t.status != 200) return Status::Errorf("can't retrieve asset, status code {}", t.status_text);
  if (rc != CURLE_OK)
    return Status::Errorf("can't read response, request {}: {}", shown, causeOf(rc, errbuf, t));
  Result<Asset> asset = ParseAsset(t.body);
  if (!asset.ok())
    return Status::Errorf("can't parse json response, request {}: {}", shown, asset.status().message());
  return asset;
}

}  // namespace gleaner::catalogue
