/*
 * Registers one GET route on an httplib server that imitates the catalogue's asset lookup. The two
 * path segments after assets/ are the group id and asset id, and they are looked up in a fixed
 * table.
 */
#include "testing/sample_catalogue.h"

#include <map>
#include <string>

namespace gleaner::testing {

void AddSampleCatalogue(httplib::Server& server) {
  server.Get(R"(/bazaar/api/v2/assets/([^/]+)/([^/]+))", [](const httplib::Request& req,
                                                            httplib::Response& res) {
    // Keys are "group/asset". For example, /bazaar/api/v2/assets/org.vorn.modules/vorn-db-module
    // finds 4.5.0.
    static const std::map<std::string, std::string> kVersions = {
        {"org.vorn.connectors/vorn-http-connector", "1.3.0"},
        {"com.ostrand.modules/ostrand-json-module", "2.0.1"},
        {"org.vorn.modules/vorn-db-module", "4.5.0"},
    };
    const std::string group = req.matches[1], asset = req.matches[2];
    auto it = kVersions.find(group + "/" + asset);
    // An unknown asset gets a 404 with a small JSON message.
    if (it == kVersions.end()) {
      res.status = 404;
      res.set_content("{\"message\":\"asset not found\"}", "application/json");
      return;
    }
    // Only the ids and the version vary; the name repeats the asset id, and every other field is
    // fixed.
    res.set_content(
        R"({"groupId":")" + group + R"(","assetId":")" + asset + R"(","version":")" + it->second +
            R"(","minorVersion":"","description":"sample","isPublic":true,"name":")" + asset +
            R"(","type":"connector","createdDate":"2024-01-01T00:00:00Z","updatedDate":"2024-06-01T00:00:00Z"})",
        "application/json");
  });
}

}  // namespace gleaner::testing
