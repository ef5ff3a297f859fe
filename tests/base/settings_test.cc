#include "base/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/strings.h"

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
    if (d.default_value.empty() || d.env == "GLEANER_UPDATE_PUBLISHER" || d.env == "GLEANER_COMMAND_TIMEOUT")
      continue;
    EXPECT_TRUE(strings::EndsWith(hostOf(d.default_value), ".invalid")) << d.env << " = " << d.default_value;
  }
  // Catalogue, CA, help article, 2 x 12 platform names, update address, publisher and signing CA,
  // patch tool and the command time-out.
  EXPECT_EQ(Describe().size(), 3u + 24u + 6u);
  Settings s = Defaults();
  EXPECT_EQ(s.catalogue_url, "https://us.nimbar.invalid");
  EXPECT_EQ(s.ca_file, "");
  EXPECT_EQ(s.us.main_host, "us.nimbar.invalid");
  EXPECT_EQ(s.eu.ingestor, "ingest.eu.nimbar.invalid");
  EXPECT_EQ(s.patch_tool_sha256, "");
  EXPECT_EQ(s.signing_ca_file, "");
  EXPECT_EQ(s.command_timeout, "300");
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

TEST(SettingsTest, ParseBound) {
  struct Case {
    const char* value;
    bool ok;
    std::optional<std::chrono::seconds> bound;
  } cases[] = {
      {"300", true, std::chrono::seconds(300)},
      {" 5 ", true, std::chrono::seconds(5)},
      {"0", true, std::nullopt},
      {"-1", false, std::nullopt},
      {"1.5", false, std::nullopt},
      {"soon", false, std::nullopt},
      {"", false, std::nullopt},
      {"99999999999999999999", false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = ParseBound("GLEANER_COMMAND_TIMEOUT", c.value);
    ASSERT_EQ(r.ok(), c.ok) << c.value;
    if (r.ok()) {
      EXPECT_EQ(*r, c.bound) << c.value;
    }
  }
  EXPECT_EQ(ParseBound("GLEANER_COMMAND_TIMEOUT", "soon").status().message(),
            "GLEANER_COMMAND_TIMEOUT must be a whole number of seconds (0 for no bound), not \"soon\"");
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

}  // namespace
}  // namespace gleaner::settings
