#include "catalogue/asset.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace gleaner::catalogue {
namespace {

using namespace std::chrono;

TEST(AssetTest, ParsesTheFieldsItReads) {
  auto a = ParseAsset(R"({"groupId":"org.vorn.connectors","assetId":"vorn-http-connector","version":"1.3.0",
    "minorVersion":"1.3","description":"HTTP","isPublic":true,"name":"HTTP Connector","type":"connector",
    "createdDate":"2024-05-01T10:15:00Z","updatedDate":"2024-05-02T12:15:00.25+02:00",
    "extra":{"nested":[1,2,3]},"rating":4.5})");
  ASSERT_TRUE(a.ok()) << a.status().message();
  EXPECT_EQ(a->GroupID, "org.vorn.connectors");
  EXPECT_EQ(a->AssetID, "vorn-http-connector");
  EXPECT_EQ(a->Version, "1.3.0");
  EXPECT_EQ(a->MinorVersion, "1.3");
  EXPECT_EQ(a->Description, "HTTP");
  EXPECT_TRUE(a->IsPublic);
  EXPECT_EQ(a->Name, "HTTP Connector");
  EXPECT_EQ(a->Type, "connector");
  EXPECT_EQ(a->CreatedDate, sys_days(2024y / May / 1) + 10h + 15min);
  EXPECT_EQ(a->UpdatedDate, sys_days(2024y / May / 2) + 10h + 15min + 250ms);
}

TEST(AssetTest, MissingAndNullMembersStayEmpty) {
  for (const char* text : {"{}", R"({"version":null,"isPublic":null,"createdDate":null})", "null"}) {
    auto a = ParseAsset(text);
    ASSERT_TRUE(a.ok()) << text << ": " << a.status().message();
    EXPECT_EQ(a->Version, "") << text;
    EXPECT_FALSE(a->IsPublic) << text;
    EXPECT_EQ(a->CreatedDate, system_clock::time_point()) << text;
  }
}

TEST(AssetTest, RejectsWhatDoesNotDecode) {
  const char* kBad[] = {
      "",
      "<html>Service down</html>",
      "{\"version\":",
      "[1,2]",
      "\"1.0.0\"",
      R"({"version":1.3})",
      R"({"isPublic":"yes"})",
      R"({"createdDate":"yesterday"})",
      R"({"updatedDate":"2024-13-01T00:00:00Z"})",
      "{\"version\":\"1.0.0\"} trailing",
  };
  for (const char* text : kBad) {
    EXPECT_FALSE(ParseAsset(text).ok()) << text;
  }
}

TEST(AssetTest, RFC3339Times) {
  struct Case {
    const char* text;
    bool ok;
    system_clock::time_point want;
  };
  const Case kCases[] = {
      {"1970-01-01T00:00:00Z", true, system_clock::time_point()},
      {"2024-02-29T23:59:59z", true, sys_days(2024y / February / 29) + 23h + 59min + 59s},
      {"2024-03-01T01:00:00+01:30", true, sys_days(2024y / February / 29) + 23h + 30min},
      {"2024-03-01T00:00:00-00:30", true, sys_days(2024y / March / 1) + 30min},
      {"2024-03-01T00:00:00.123456789Z", true, sys_days(2024y / March / 1) + 123456789ns},
      {"2024-03-01T00:00:00.1234567891Z", true, sys_days(2024y / March / 1) + 123456789ns},
      {"2023-02-29T00:00:00Z", false, {}},
      {"2024-03-01 00:00:00Z", false, {}},
      {"2024-03-01T24:00:00Z", false, {}},
      {"2024-03-01T00:00:00", false, {}},
      {"2024-03-01T00:00:00.Z", false, {}},
      {"2024-03-01T00:00:00+0100", false, {}},
      {"2024-03-01T00:00:00Zjunk", false, {}},
      {"", false, {}},
  };
  for (const auto& c : kCases) {
    auto t = ParseRFC3339(c.text);
    EXPECT_EQ(t.has_value(), c.ok) << c.text;
    if (t && c.ok) {
      EXPECT_EQ(*t, c.want) << c.text;
    }
  }
}

TEST(AssetTest, CompareAndValidity) {
  struct Case {
    const char* catalogue;
    const char* given;
    int want;  // sign
  };
  const Case kCases[] = {
      {"1.10.0", "1.9.0", 1}, {"2.0.0", "2.0.0-rc1", 1}, {"1.9.9", "2.0.0", -1},
      {"2.0.1", "2.0.1", 0},  {"1.2", "1.2.0", 0},       {"2.1.0.Final", "1.0.0", 0},  // never newer
      {"latest", "0.0.1", 0}, {"", "1.0.0", 0},          {"1.0.0", "${missing}", 1},
  };
  auto sign = [](int x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); };
  for (const auto& c : kCases) {
    Asset a;
    a.Version = c.catalogue;
    EXPECT_EQ(sign(a.Compare(c.given)), c.want) << c.catalogue << " vs " << c.given;
  }
  Asset a;
  EXPECT_TRUE(a.IsValidVersion("1.0.0-SNAPSHOT"));
  EXPECT_FALSE(a.IsValidVersion("2.1.0.Final"));
}

}  // namespace
}  // namespace gleaner::catalogue
