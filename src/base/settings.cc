#include "base/settings.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/logger.h"
#include "base/strings.h"

namespace gleaner::settings {
namespace {

struct field {
  Description description;
  std::function<std::string&(Settings&)> get;
  bool base_address = false;  // trailing "/" dropped
  bool seconds = false;       // a time bound: a whole number of seconds
  // When set and the variable is not, the value of this earlier setting instead of the default.
  std::function<std::string&(Settings&)> follows;
  bool count = false;  // a count bound: a whole number
};

bool wholeSeconds(std::string_view v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number that whole-number text `v` gives, at most one more than `cap` (a longer text counts
// as that).
int64_t numberOf(std::string_view v, int64_t cap) {
  int64_t n = 0;
  for (char c : v) {
    n = n * 10 + (c - '0');
    if (n > cap) return cap + 1;
  }
  return n;
}

int64_t secondsOf(std::string_view v) { return numberOf(v, kMaxBoundSeconds); }

// Adds the twelve settings of one plane, named like GLEANER_PLATFORM_US_MAIN_HOST. The directly
// connected authentication proxy lies under `direct_domain`; when that is the plane's own domain
// it is the same host as the agent authentication proxy and follows that setting.
void addPlane(std::vector<field>& out, const std::string& name, const std::string& domain,
              const std::string& direct_domain, PlatformPlane Settings::*plane) {
  struct role {
    const char* env;
    const char* what;
    std::string host;
    std::string PlatformPlane::*member;
    std::string PlatformPlane::*follows = nullptr;
  };
  const bool same_proxy = direct_domain == domain;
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
      {"AUTH_PROXY_DIRECT",
       same_proxy
           ? "agent authentication proxy, connected to directly (by default the AGENT_AUTH_PROXY value)"
           : "agent authentication proxy under its alternative domain, connected to directly",
       "auth-proxy." + direct_domain, &PlatformPlane::auth_proxy_direct,
       same_proxy ? &PlatformPlane::agent_auth_proxy : nullptr},
      {"INGESTOR", "ingestor, connected to directly on port 5044", "ingest." + domain,
       &PlatformPlane::ingestor},
  };
  auto get = [plane](std::string PlatformPlane::*member) -> std::function<std::string&(Settings&)> {
    if (member == nullptr) return nullptr;
    return [plane, member](Settings& s) -> std::string& { return (s.*plane).*member; };
  };
  for (const role& r : roles) {
    out.push_back({{"GLEANER_PLATFORM_" + name + "_" + r.env, name + " plane: " + r.what, r.host},
                   get(r.member),
                   /*base_address=*/false,
                   /*seconds=*/false,
                   get(r.follows)});
  }
}

template <typename M>
std::function<std::string&(Settings&)> member(M Settings::*m) {
  return [m](Settings& s) -> std::string& { return s.*m; };
}

const std::vector<field>& fields() {
  static const std::vector<field> kFields = [] {
    std::vector<field> all;
    std::vector<field>* f = &all;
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
    addPlane(*f, "US", "us.nimbar.invalid", "us.nimbar.invalid", &Settings::us);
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
    f->push_back({{"GLEANER_JDK_TOOL_TIMEOUT",
                   "seconds jcmd and jstack may run before they are killed; 0: no bound", "120"},
                  member(&Settings::jdk_tool_timeout),
                  false,
                  true});
    f->push_back({{"GLEANER_HEAP_DUMP_TIMEOUT",
                   "seconds the heap dump (jmap) may run before it is killed; 0: no bound", "1800"},
                  member(&Settings::heap_dump_timeout),
                  false,
                  true});
    f->push_back({{"GLEANER_COMMAND_TIMEOUT",
                   "seconds any other child process (sar, the patch tool) may run before it is killed; 0: no "
                   "bound",
                   "300"},
                  member(&Settings::command_timeout),
                  false,
                  true});
    f->push_back(
        {{"GLEANER_DOWNLOAD_TIMEOUT",
          "seconds a download (a release of the tool, the patch tool) may take in all; 0: no bound", "900"},
         member(&Settings::download_timeout),
         false,
         true});
    f->push_back(
        {{"GLEANER_REPORT_MAX_SNAPSHOT_THREADS",
          "threads one CPU snapshot of a profile report may hold; a larger snapshot is left out; 0: no "
          "bound",
          "100000"},
         member(&Settings::report_max_snapshot_threads),
         false,
         false,
         nullptr,
         true});
    f->push_back(
        {{"GLEANER_REPORT_MAX_THREADS",
          "threads all the CPU snapshots of a profile report may hold together (a thread counts once "
          "per snapshot); 0: no bound",
          "10000000"},
         member(&Settings::report_max_threads),
         false,
         false,
         nullptr,
         true});
    f->push_back(
        {{"GLEANER_COPY_MAX_TOTAL",
          "bytes all copies out of the runtime home of one run may write (powers of 1024: 2g, 500MB)",
          "2GiB"},
         member(&Settings::copy_max_total)});
    f->push_back(
        {{"GLEANER_COPY_MAX_FILE",
          "bytes of the largest file copied whole out of the runtime home, or hashed by diskusage", "512MiB"},
         member(&Settings::copy_max_file)});
    f->push_back({{"GLEANER_WALK_MAX_DEPTH",
                   "levels of folders the copies, listings and walks of the runtime home go down (at most "
                   "4096)",
                   "256"},
                  member(&Settings::walk_max_depth)});
    return all;
  }();
  return kFields;
}

struct current {
  std::mutex mu;
  std::optional<Settings> value;
};

current& state() {
  static current s;
  return s;
}

}  // namespace

const std::vector<Description>& Describe() {
  static const std::vector<Description> kDescriptions = [] {
    std::vector<Description> d;
    for (const field& f : fields()) d.push_back(f.description);
    return d;
  }();
  return kDescriptions;
}

Settings Defaults() {
  return FromLookup([](const std::string&) { return std::nullopt; });
}

Settings FromLookup(const std::function<std::optional<std::string>(const std::string&)>& lookup) {
  Settings s;
  for (const field& f : fields()) {
    std::string& target = f.get(s);
    std::optional<std::string> v = lookup(f.description.env);
    if (v && !v->empty()) {
      target = *v;
    } else if (f.follows) {
      target = f.follows(s);
    } else {
      target = f.description.default_value;
    }
    if (f.base_address) {
      while (!target.empty() && target.back() == '/') target.pop_back();
    }
    if (f.seconds && !wholeSeconds(target)) {
      log::Warning("{}={} is not a whole number of seconds; the default {} holds", f.description.env, target,
                   f.description.default_value);
      target = f.description.default_value;
    } else if (f.seconds && secondsOf(target) > kMaxBoundSeconds) {
      log::Warning(
          "{}={} is longer than the clock can hold; the bound is capped at {} seconds (about 31 years)",
          f.description.env, target, kMaxBoundSeconds);
      target = std::to_string(kMaxBoundSeconds);
    }
    if (f.count && !wholeSeconds(target)) {
      log::Warning("{}={} is not a whole number; the default {} holds", f.description.env, target,
                   f.description.default_value);
      target = f.description.default_value;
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

std::optional<std::chrono::milliseconds> TimeBound::Timeout() const {
  if (limit.count() <= 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(limit);
}

// The whole number that the setting `env` of `s` holds, at most `cap`. FromLookup checked it; a
// value set by hand (tests) that is no whole number gives the default.
int64_t wholeNumberOf(const Settings& s, std::string_view env, int64_t cap) {
  for (const field& f : fields()) {
    if (f.description.env != env) continue;
    Settings copy = s;
    std::string value = f.get(copy);
    if (!wholeSeconds(value)) value = f.description.default_value;
    return std::min(numberOf(value, cap), cap);
  }
  return 0;
}

TimeBound BoundOf(const Settings& s, Bound which) {
  const char* env = which == Bound::kJdkTool    ? "GLEANER_JDK_TOOL_TIMEOUT"
                    : which == Bound::kHeapDump ? "GLEANER_HEAP_DUMP_TIMEOUT"
                    : which == Bound::kDownload ? "GLEANER_DOWNLOAD_TIMEOUT"
                                                : "GLEANER_COMMAND_TIMEOUT";
  return TimeBound{env, std::chrono::seconds(wholeNumberOf(s, env, kMaxBoundSeconds))};
}

CountBound CountOf(const Settings& s, Count which) {
  const char* env = which == Count::kReportSnapshotThreads ? "GLEANER_REPORT_MAX_SNAPSHOT_THREADS"
                                                           : "GLEANER_REPORT_MAX_THREADS";
  return CountBound{env, wholeNumberOf(s, env, kMaxCount)};
}

}  // namespace gleaner::settings
