// The tool's settings: addresses and identities that the program needs but does not fix itself,
// and the time bounds of its child processes. Each has a built-in default, which an environment
// variable of the same purpose overrides. Every default host lies under the reserved ".invalid"
// domain, which never resolves, so that a default never sends traffic to a real host. Current()
// is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace gleaner::settings {

// The host names of one plane (region) of the management platform, in the order of the
// connectivity table: eight roles, two fixed addresses and the directly connected names.
struct PlatformPlane {
  std::string main_host;         // web console and public APIs
  std::string agent_management;  // management endpoint of the runtime agent
  std::string runtime_admin;     // runtime administration service
  std::string analytics_ingest;
  std::string agent_auth_proxy;
  std::string data_authenticator;
  std::string catalogue_files;   // asset catalogue file downloads
  std::string catalogue_bucket;  // asset catalogue storage bucket
  std::string address_1;         // fixed platform addresses (an address or a name)
  std::string address_2;
  std::string auth_proxy_direct;  // the authentication proxy, connected to directly (the US plane's
                                  // is the agent authentication proxy's host)
  std::string ingestor;           // connected to directly on port 5044
};

struct Settings {
  std::string catalogue_url;          // HTTPS base address of the asset catalogue, no trailing "/"
  std::string ca_file;                // extra trusted CA bundle (PEM) for HTTPS; empty: none
  std::string dependencies_help_url;  // help article named in the known-issues report
  PlatformPlane us;
  PlatformPlane eu;
  std::string update_url;         // HTTPS base address of the update service, no trailing "/"
  std::string update_publisher;   // identity that a release's signature must carry
  std::string signing_ca_file;    // extra trusted CA bundle (PEM) for release signatures; empty: none
  std::string patch_tool_url;     // download address of the patch checking tool
  std::string patch_tool_sha256;  // its expected SHA-256 digest; empty: every download fails
  // Time bounds of child processes in whole seconds, "0" for none (see BoundOf).
  std::string jdk_tool_timeout;   // jcmd and jstack
  std::string heap_dump_timeout;  // the heap dump (jmap)
  std::string command_timeout;    // every other child: sar, the patch tool
  std::string download_timeout;   // a whole download: a release of the tool, the patch tool
  // Bounds on the threads a profile report reads, whole numbers, "0" for none (see CountOf).
  std::string report_max_snapshot_threads;  // threads of one CPU snapshot
  std::string report_max_threads;           // thread samples of all the snapshots of a report
  // Bounds of what the tool copies and reads out of a runtime home (size texts as "2g", "512MB";
  // see fsutil::CopyLimitsFrom).
  std::string copy_max_total;  // bytes all copies of one run may write
  std::string copy_max_file;   // bytes of the largest file copied whole or hashed
  std::string walk_max_depth;  // levels of folders a walk goes down
};

// The time bound of one kind of child process, or of a download.
enum class Bound { kJdkTool, kHeapDump, kCommand, kDownload };

// The longest time bound, in seconds (about 31 years). Deadlines are counted on a clock of
// nanoseconds in 64 bits, which holds about 292 years: a longer bound would wrap around and end
// every child at once.
inline constexpr int64_t kMaxBoundSeconds = 1'000'000'000;
// The largest count bound; a longer number counts as this.
inline constexpr int64_t kMaxCount = 1'000'000'000'000'000;

struct TimeBound {
  std::string setting;            // the environment variable that sets it
  std::chrono::seconds limit{0};  // 0: no bound
  // The bound as a child-process time-out; empty for no bound.
  std::optional<std::chrono::milliseconds> Timeout() const;
};

// One setting: its environment variable, what it is, and its built-in default.
struct Description {
  std::string env;
  std::string what;
  std::string default_value;
};

// Every setting, in a fixed order.
const std::vector<Description>& Describe();

// The built-in defaults.
Settings Defaults();

// The defaults overridden by the variables that `lookup` finds with a non-empty value. The US
// plane's AUTH_PROXY_DIRECT without a value of its own takes the US AGENT_AUTH_PROXY value.
// Trailing "/" characters are dropped from base addresses. A time bound that is not a whole
// number of seconds keeps its default, and one longer than kMaxBoundSeconds is capped there, each
// with a warning record naming the setting.
Settings FromLookup(const std::function<std::optional<std::string>(const std::string&)>& lookup);

// The settings in force: the process environment's, read once at first use, unless a test has
// replaced them.
Settings Current();
// Replaces the settings in force (tests); nullopt goes back to the environment's.
void ReplaceForTesting(std::optional<Settings> settings);

// The bound `which` of `s`, with the name of its setting.
TimeBound BoundOf(const Settings& s, Bound which);

// A bound on a count of things read from outside input.
enum class Count { kReportSnapshotThreads, kReportThreads };

struct CountBound {
  std::string setting;  // the environment variable that sets it
  int64_t limit = 0;    // 0: no bound
};

// The bound `which` of `s`, with the name of its setting.
CountBound CountOf(const Settings& s, Count which);

}  // namespace gleaner::settings
