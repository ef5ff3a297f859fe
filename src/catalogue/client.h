// The client of the asset catalogue service (bazaar): fetches one asset's description by group id
// and asset id over HTTPS. Each call uses its own connection and keeps no shared state, so calls
// may run on several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>

#include "base/status.h"
#include "catalogue/asset.h"

namespace gleaner::catalogue {

struct ClientConfig {
  std::string base_url;  // "https://host[:port]", no trailing "/"
  std::string ca_file;   // extra trusted CA certificates (PEM), besides the system's; empty: none
  std::chrono::milliseconds timeout{10000};  // whole request: connection, headers and body
  size_t max_body = 1 << 20;                 // answers longer than this are refused
};

// The configuration from the settings in force (catalogue address and extra CA file).
ClientConfig DefaultClientConfig();

// The request address: base_url + "/bazaar/api/v2/assets/<group>/<asset>". The two ids are
// percent-encoded where they hold anything but letters, digits, "-", ".", "_" and "~" (and a
// segment made only of dots is encoded whole), so that an id cannot change the path or add a query.
std::string AssetURL(const std::string& base_url, const std::string& group_id, const std::string& asset_id);

// GETs the asset through net::Get: over HTTPS with certificate verification (the system's trust
// store plus `ca_file`), a proxy from the environment's proxy variables when set, and redirects
// followed over HTTPS only. Returns the asset, or one of these errors (cause after ": "):
//   "can't get request <url>: <cause>"            no answer headers (including the time limit);
//   "can't retrieve asset, status code <code reason>" any status but 200;
//   "can't read response, request <url>: <cause>"  the body failed, stalled or was too long;
//   "can't parse json response, request <url>: <cause>".
// A stop requested through `stop` aborts the request within a fraction of a second (the cause then
// reads "stopped").
Result<Asset> Retrieve(const ClientConfig& config, const std::string& group_id, const std::string& asset_id,
                       std::stop_token stop = {});

}  // namespace gleaner::catalogue
