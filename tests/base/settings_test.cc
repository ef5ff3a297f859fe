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
    if (d.default_value.empty() || d.env == "GLEANER_UPDATE_PUBLISHER") continue;
    EXPECT_TRUE(strings::EndsWith(hostOf(d.default_value), ".invalid")) << d.env << " = " << d.default_value;
  }
  // Catalogue, CA, help article, 2 x 12 platform names, update address, publisher and signing CA,
  // patch tool.
  EXPECT_EQ(Describe().size(), 3u + 24u + 5u);
  Settings s = Defaults();
  EXPECT_EQ(s.catalogue_url, "https://us.nimbar.invalid");
  EXPECT_EQ(s.ca_file, "");
  EXPECT_EQ(s.us.main_host, "us.nimbar.invalid");
  EXPECT_EQ(s.eu.ingestor, "ingest.eu.nimbar.invalid");
  EXPECT_EQ(s.patch_tool_sha256, "");
  EXPECT_EQ(s.signing_ca_file, "");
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
