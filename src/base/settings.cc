#include "base/settings.h"

#include <cstdlib>
#include <mutex>

namespace gleaner::settings {
namespace {

struct field {
  Description description;
  std::function<std::string&(Settings&)> get;
  bool base_address = false;  // trailing "/" dropped
};

// Adds the twelve settings of one plane, named like GLEANER_PLATFORM_US_MAIN_HOST.
void addPlane(std::vector<field>& out, const std::string& name, const std::string& domain,
              const std::string& alt_domain, PlatformPlane Settings::*plane) {
  struct role {
    const char* env;
    const char* what;
    std::string host;
    std::string PlatformPlane::*member;
  };
  const role roles[] = {
      {"MAIN_HOST", "platform main host (web console and public APIs)", domain, &PlatformPlane::main_host},
      {"AGENT_MANAGEMENT", "management endpoint of the runtime agent", "agent." + domain,
       &PlatformPlane::agent_management},
      {"RUNTIME_ADMIN", "runtime administration service", "admin." + domain, &PlatformPlane::runtime_admin},
      {"ANALYTICS_INGEST", "analytics ingest", "analytics." + domain, &PlatformPlane::analytics_ingest},
      {"AGENT_AUTH_PROXY", "agent authentication proxy", "auth-proxy." + domain,
       &PlatformPlane::agent_auth_proxy},
      {"DATA_AUTHENTICATOR", "data authenticator", "data-auth." + domain, &PlatformPlane::data_authenticator},
      {"CATALOGUE_FILES", "asset catalogue file downloads", "bazaar-files." + domain,
       &PlatformPlane::catalogue_files},
      {"CATALOGUE_BUCKET", "asset catalogue storage bucket", "bazaar-bucket." + domain,
       &PlatformPlane::catalogue_bucket},
      {"ADDRESS_1", "first fixed platform address", "address-1." + domain, &PlatformPlane::address_1},
      {"ADDRESS_2", "second fixed platform address", "address-2." + domain, &PlatformPlane::address_2},
      {"AUTH_PROXY_DIRECT", "agent authentication proxy, connected to directly", "auth-proxy." + alt_domain,
       &PlatformPlane::auth_proxy_direct},
      {"INGESTOR", "ingestor, connected to directly on port 5044", "ingest." + domain,
       &PlatformPlane::ingestor},
  };
  for (const role& r : roles) {
    auto member = r.member;
    out.push_back({{"GLEANER_PLATFORM_" + name + "_" + r.env, name + " plane: " + r.what, r.host},
                   [plane, member](Settings& s) -> std::string& { return (s.*plane).*member; }});
  }
}

template <typename M>
std::function<std::string&(Settings&)> member(M Settings::*m) {
  return [m](Settings& s) -> std::string& { return s.*m; };
}

const std::vector<field>& fields() {
  static const std::vector<field>* kFields = [] {
    auto* f = new std::vector<field>();
    f->push_back({{"GLEANER_CATALOGUE_URL", "HTTPS base address of the asset catalogue (bazaar)",
                   "https://us.nimbar.invalid"},
                  member(&Settings::catalogue_url),
                  true});
    f->push_back({{"GLEANER_CA_FILE", "extra trusted CA certificates (PEM file) for every HTTPS request", ""},
                  member(&Settings::ca_file)});
    f->push_back({{"GLEANER_HELP_DEPENDENCIES_URL",
                   "help article on the latest release versions of dependencies (known-issues report)",
                   "https://help.ostrand.invalid/articles/find-latest-release-versions-of-dependencies"},
                  member(&Settings::dependencies_help_url)});
    addPlane(*f, "US", "us.nimbar.invalid", "us.nimbar-alt.invalid", &Settings::us);
    addPlane(*f, "EU", "eu.nimbar.invalid", "eu.nimbar-alt.invalid", &Settings::eu);
    f->push_back({{"GLEANER_UPDATE_URL", "HTTPS base address of the update service",
                   "https://updates.ostrand.invalid/gleaner"},
                  member(&Settings::update_url),
                  true});
    f->push_back({{"GLEANER_UPDATE_PUBLISHER", "publisher identity that a release's signature must carry",
                   "Ostrand Software"},
                  member(&Settings::update_publisher)});
    f->push_back({{"GLEANER_SIGNING_CA_FILE",
                   "extra trusted CA certificates (PEM file) for the signatures of releases", ""},
                  member(&Settings::signing_ca_file)});
    f->push_back({{"GLEANER_PATCH_TOOL_URL", "download address of the patch checking tool",
                   "https://help.ostrand.invalid/tools/patching-tool-1.0.0.jar"},
                  member(&Settings::patch_tool_url)});
    f->push_back({{"GLEANER_PATCH_TOOL_SHA256",
                   "expected SHA-256 digest of the patch checking tool (64 hex digits); no default", ""},
                  member(&Settings::patch_tool_sha256)});
    return f;
  }();
  return *kFields;
}

struct current {
  std::mutex mu;
  std::optional<Settings> value;
};

current& state() {
  static current* s = new current();  // never destroyed: read by threads that outlive main
  return *s;
}

}  // namespace

const std::vector<Description>& Describe() {
  static const std::vector<Description>* kDescriptions = [] {
    auto* d = new std::vector<Description>();
    for (const field& f : fields()) d->push_back(f.description);
    return d;
  }();
  return *kDescriptions;
}

Settings Defaults() {
  return FromLookup([](const std::string&) { return std::nullopt; });
}

Settings FromLookup(const std::function<std::optional<std::string>(const std::string&)>& lookup) {
  Settings s;
  for (const field& f : fields()) {
    std::string& target = f.get(s);
    std::optional<std::string> v = lookup(f.description.env);
    target = (v && !v->empty()) ? *v : f.description.default_value;
    if (f.base_address) {
      while (!target.empty() && target.back() == '/') target.pop_back();
    }
  }
  return s;
}

Settings Current() {
  current& c = state();
  std::lock_guard<std::mutex> lock(c.mu);
  if (!c.value) {
    c.value = FromLookup([](const std::string& name) -> std::optional<std::string> {
      const char* v = std::getenv(name.c_str());
      if (v == nullptr) return std::nullopt;
      return std::string(v);
    });
  }
  return *c.value;
}

void ReplaceForTesting(std::optional<Settings> settings) {
  current& c = state();
  std::lock_guard<std::mutex> lock(c.mu);
  c.value = std::move(settings);
}

}  // namespace gleaner::settings
