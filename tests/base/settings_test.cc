#include "base/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/strings.h"
#include "testing/log_capture.h"

namespace gleaner::settings {
namespace {

// The host part of a default: the value itself, or what lies between "://" and the next "/".
std::string hostOf(const std::string& value) {
  std::string_view v = value;
  if (auto p = v.find("://"); p != std::string_view::npos) v.remove_prefix(p + 3);
  return std::string(v.substr(0, v.find('/')));
}

TEST(SettingsTest, EveryDefaultHostIsUnderTheReservedDomain) {
  std::set<std::string> names;
  for (const Description& d : Describe()) {
    EXPECT_TRUE(strings::StartsWith(d.env, "GLEANER_")) << d.env;
    EXPECT_TRUE(names.insert(d.env).second) << "duplicate " << d.env;
    EXPECT_FALSE(d.what.empty()) << d.env;
    if (d.default_value.empty() || d.env == "GLEANER_UPDATE_PUBLISHER" ||
        strings::EndsWith(d.env, "_TIMEOUT") || strings::EndsWith(d.env, "_THREADS") ||
        strings::StartsWith(d.env, "GLEANER_COPY_MAX_") || d.env == "GLEANER_WALK_MAX_DEPTH")
      continue;
    EXPECT_TRUE(strings::EndsWith(hostOf(d.default_value), ".invalid")) << d.env << " = " << d.default_value;
  }
  // Catalogue, CA, help article, 2 x 12 platform names, update address, publisher and signing CA,
  // patch tool, three time bounds of child processes, the download bound, two bounds on a profile
  // report's threads, and the bounds of copies and walks.
  EXPECT_EQ(Describe().size(), 3u + 24u + 5u + 3u + 1u + 2u + 3u);
  Settings s = Defaults();
  EXPECT_EQ(s.catalogue_url, "https://us.nimbar.invalid");
  EXPECT_EQ(s.ca_file, "");
  EXPECT_EQ(s.us.main_host, "us.nimbar.invalid");
  EXPECT_EQ(s.eu.ingestor, "ingest.eu.nimbar.invalid");
  EXPECT_EQ(s.patch_tool_sha256, "");
  EXPECT_EQ(s.signing_ca_file, "");
  EXPECT_EQ(s.command_timeout, "300");
  EXPECT_EQ(BoundOf(s, Bound::kDownload).setting, "GLEANER_DOWNLOAD_TIMEOUT");
  EXPECT_EQ(BoundOf(s, Bound::kDownload).limit.count(), 900);
  // The US plane's directly connected authentication proxy is its agent authentication proxy;
  // only the EU plane's lies under the other domain.
  EXPECT_EQ(s.us.auth_proxy_direct, s.us.agent_auth_proxy);
  EXPECT_EQ(s.eu.auth_proxy_direct, "auth-proxy.eu.nimbar-alt.invalid");
  EXPECT_EQ(s.eu.agent_auth_proxy, "auth-proxy.eu.nimbar.invalid");
}

TEST(SettingsTest, TheUSDirectProxyFollowsTheAgentProxyUnlessSet) {
  std::map<std::string, std::string> env = {{"GLEANER_PLATFORM_US_AGENT_AUTH_PROXY", "proxy.test"},
                                            {"GLEANER_PLATFORM_EU_AGENT_AUTH_PROXY", "eu-proxy.test"}};
  auto lookup = [&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  Settings s = FromLookup(lookup);
  EXPECT_EQ(s.us.auth_proxy_direct, "proxy.test");
  EXPECT_EQ(s.eu.auth_proxy_direct, "auth-proxy.eu.nimbar-alt.invalid");
  env["GLEANER_PLATFORM_US_AUTH_PROXY_DIRECT"] = "direct.test";
  EXPECT_EQ(FromLookup(lookup).us.auth_proxy_direct, "direct.test");
}

TEST(SettingsTest, EnvironmentOverridesDefaults) {
  std::map<std::string, std::string> env = {
      {"GLEANER_CATALOGUE_URL", "https://127.0.0.1:8443//"},
      {"GLEANER_CA_FILE", "/tmp/ca.pem"},
      {"GLEANER_SIGNING_CA_FILE", "/tmp/signing-ca.pem"},
      {"GLEANER_PLATFORM_EU_AGENT_MANAGEMENT", "mgmt.test"},
      {"GLEANER_UPDATE_URL", ""},                                   // empty: the default stays
      {"GLEANER_PATCH_TOOL_URL", "https://127.0.0.1:9/tool.jar/"},  // not a base address: kept as is
  };
  Settings s = FromLookup([&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  EXPECT_EQ(s.catalogue_url, "https://127.0.0.1:8443");
  EXPECT_EQ(s.ca_file, "/tmp/ca.pem");
  EXPECT_EQ(s.signing_ca_file, "/tmp/signing-ca.pem");
  EXPECT_EQ(s.eu.agent_management, "mgmt.test");
  EXPECT_EQ(s.us.agent_management, "agent.us.nimbar.invalid");
  EXPECT_EQ(s.update_url, Defaults().update_url);
  EXPECT_EQ(s.patch_tool_url, "https://127.0.0.1:9/tool.jar/");
}

TEST(SettingsTest, ReplaceForTesting) {
  Settings s = Defaults();
  s.catalogue_url = "https://127.0.0.1:1";
  ReplaceForTesting(s);
  EXPECT_EQ(Current().catalogue_url, "https://127.0.0.1:1");
  ReplaceForTesting(std::nullopt);
  EXPECT_NE(Current().catalogue_url, "https://127.0.0.1:1");
}

// The time bounds: whole seconds, 0 for none; anything else keeps the default, with a warning; a
// bound beyond what the clock can hold is capped, with a warning.
TEST(SettingsTest, TimeBounds) {
  struct Case {
    const char* value;  // nullptr: not set
    int64_t seconds;
    bool warned;
    bool capped = false;
  };
  const Case kCases[] = {
      {nullptr, 120, false},
      {"15", 15, false},
      {"0", 0, false},
      {"-5", 120, true},
      {"1.5", 120, true},
      {"10s", 120, true},
      {"1000000000", kMaxBoundSeconds, false},
      {"1000000001", kMaxBoundSeconds, false, true},
      {"9999999999", kMaxBoundSeconds, false, true},
      {"99999999999999999999999", kMaxBoundSeconds, false, true},
  };
  for (const Case& c : kCases) {
    testing::LogCapture log;
    Settings s = FromLookup([&](const std::string& name) -> std::optional<std::string> {
      if (name != "GLEANER_JDK_TOOL_TIMEOUT" || !c.value) return std::nullopt;
      return c.value;
    });
    TimeBound bound = BoundOf(s, Bound::kJdkTool);
    const std::string label = c.value ? c.value : "unset";
    EXPECT_EQ(bound.setting, "GLEANER_JDK_TOOL_TIMEOUT") << label;
    EXPECT_EQ(bound.limit.count(), c.seconds) << label;
    EXPECT_EQ(bound.Timeout().has_value(), c.seconds > 0) << label;
    EXPECT_EQ(log.Contains("GLEANER_JDK_TOOL_TIMEOUT=" + label +
                           " is not a whole number of seconds; the "
                           "default 120 holds"),
              c.warned)
        << label << log.Text();
    EXPECT_EQ(log.Contains("GLEANER_JDK_TOOL_TIMEOUT=" + label +
                           " is longer than the clock can hold; the bound is capped at 1000000000 seconds"),
              c.capped)
        << label << log.Text();
    // A deadline that far ahead is still ahead, not in the past.
    if (bound.Timeout()) {
      auto now = std::chrono::steady_clock::now();
      EXPECT_GT(now + *bound.Timeout(), now) << label;
    }
  }
  Settings d = Defaults();
  EXPECT_EQ(BoundOf(d, Bound::kHeapDump).limit.count(), 1800);
  EXPECT_EQ(BoundOf(d, Bound::kHeapDump).setting, "GLEANER_HEAP_DUMP_TIMEOUT");
  EXPECT_EQ(BoundOf(d, Bound::kCommand).limit.count(), 300);
  EXPECT_EQ(BoundOf(d, Bound::kCommand).setting, "GLEANER_COMMAND_TIMEOUT");
  EXPECT_EQ(BoundOf(d, Bound::kCommand).Timeout(), std::chrono::milliseconds(300000));
}

// The bounds on a report's threads: whole numbers, 0 for none, anything else keeps the default.
TEST(SettingsTest, CountBoundsOfAReport) {
  struct Case {
    const char* value;  // nullptr: not set
    int64_t limit;
    bool warned;
  };
  const Case kCases[] = {
      {nullptr, 100000, false},
      {"5000", 5000, false},
      {"0", 0, false},
      {"-1", 100000, true},
      {"1e6", 100000, true},
      {"12.5", 100000, true},
      {"99999999999", 99999999999, false},
  };
  for (const Case& c : kCases) {
    testing::LogCapture log;
    Settings s = FromLookup([&](const std::string& name) -> std::optional<std::string> {
      if (name != "GLEANER_REPORT_MAX_SNAPSHOT_THREADS" || !c.value) return std::nullopt;
      return c.value;
    });
    CountBound bound = CountOf(s, Count::kReportSnapshotThreads);
    const std::string label = c.value ? c.value : "unset";
    EXPECT_EQ(bound.setting, "GLEANER_REPORT_MAX_SNAPSHOT_THREADS") << label;
    EXPECT_EQ(bound.limit, c.limit) << label;
    EXPECT_EQ(log.Contains("GLEANER_REPORT_MAX_SNAPSHOT_THREADS=" + label +
                           " is not a whole number; the default 100000 holds"),
              c.warned)
        << label << log.Text();
  }
  EXPECT_EQ(CountOf(Defaults(), Count::kReportThreads).limit, 10000000);
  EXPECT_EQ(CountOf(Defaults(), Count::kReportThreads).setting, "GLEANER_REPORT_MAX_THREADS");
}

}  // namespace
}  // namespace gleaner::settings
