/*
 * Builds the asset address from the configured base and the two percent-encoded ids, fetches it
 * with net::Get and decodes the body with ParseAsset. Retrieve checks failures in a fixed order:
 * transport, status, body read, then decoding. Every error except the status one shows the
 * redacted form of the address rather than the raw one.
 */
#include "catalogue/client.h"

#include "base/redact.h"
#include "base/settings.h"
#include "net/https_client.h"

namespace gleaner::catalogue {
namespace {

std::string encodeSegment(const std::string& id) {
  // A segment made only of dots, such as "." or "..", is encoded whole as %2E per dot so it cannot
  // act as a path step. Dots mixed with other characters stay plain, and an empty id gives an
  // empty segment.
  bool only_dots = !id.empty() && id.find_first_not_of('.') == std::string::npos;
  std::string out;
  for (unsigned char c : id) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '~' || (c == '.' && !only_dots);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      // Every other byte becomes "%" and two uppercase hex digits, so a UTF-8 character is encoded
      // byte by byte and "/" gives %2F.
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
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

Result<Asset> Retrieve(const ClientConfig& config, const std::string& group_id, const std::string& asset_id,
                       std::stop_token stop) {
  const std::string url = AssetURL(config.base_url, group_id, asset_id);
  // Errors name the address without the password a configured address may carry.
  const std::string shown = redact::Text(url);
  net::RequestOptions options;
  options.ca_file = config.ca_file;
  options.connect_timeout = config.timeout;
  options.timeout = config.timeout;
  options.max_body = static_cast<int64_t>(config.max_body);
  options.stop = std::move(stop);
  Result<net::Response> r = net::Get(url, options);
  if (!r.ok()) return Status::Errorf("can't get request {}: {}", shown, r.status().message());
  if (r->status != 200) return Status::Errorf("can't retrieve asset, status code {}", r->status_line);
  if (!r->body_error.ok())
    return Status::Errorf("can't read response, request {}: {}", shown, r->body_error.message());
  Result<Asset> asset = ParseAsset(r->body);
  if (!asset.ok())
    return Status::Errorf("can't parse json response, request {}: {}", shown, asset.status().message());
  return asset;
}

}  // namespace gleaner::catalogue
