// Bundles of the download command that must never meet: two runs started together (in the same
// second, so with the same time stamp) each keep their own work folder and zip. The built program
// against the sample runtime home, as a runtime that is not running.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/sample_home.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::cli {
namespace {

namespace fs = std::filesystem;

TEST(BundlesE2ETest, RunsStartedTogetherKeepTheirOwnZips) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  testing::BuildSampleHome(home);
  const fs::path w = dir.path() / "w";
  fs::create_directories(w);
  // Three runs started at once, as three administrators (or one impatient script) would.
  const std::string run = "'" + std::string(GLEANER_BINARY) + "' --script download --vornhome '" +
                          home.string() + "' -o conf,cluster -w '" + w.string() + "'";
  const std::string script = run + " 2>e1 & " + run + " 2>e2 & " + run + " 2>e3 & wait";
  platform::RunOptions options;
  options.timeout = std::chrono::minutes(5);
  options.working_dir = dir.str();
  auto r = testing::RealParts().runner->Run({"sh", "-c", script}, options);
  ASSERT_TRUE(r.ok()) << r.status().message();
  std::set<std::string> zips;
  std::set<std::string> stamps;
  for (const auto& e : fs::directory_iterator(w)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(strings::EndsWith(name, ".zip")) << name << " was left";
    zips.insert(name);
    stamps.insert(name.substr(0, std::string("dump_YYYYMMDDTHHMMSS").size()));
    auto listed = testing::RealParts().runner->Run({"unzip", "-t", e.path().string()}, {});
    EXPECT_TRUE(listed.ok() && listed->Succeeded()) << name;
  }
  EXPECT_EQ(zips.size(), 3u) << testing::ReadFile(dir.path() / "e1") << testing::ReadFile(dir.path() / "e2");
  // Each run names its own zip; runs of the same second were given the next free suffixes.
  std::set<std::string> named;
  for (const char* log : {"e1", "e2", "e3"}) {
    std::string err = testing::ReadFile(dir.path() / log);
    size_t at = err.find("Find the downloaded information in the ZIP ");
    ASSERT_NE(at, std::string::npos) << err;
    named.insert(fs::path(std::string(strings::TrimSpace(err.substr(at + 43, err.find('\n', at) - at - 43))))
                     .filename()
                     .string());
  }
  EXPECT_EQ(named, zips);
  if (stamps.size() == 1) {
    const std::string first = *zips.begin();
    const std::string base = first.substr(0, first.size() - 4);
    EXPECT_EQ(zips, (std::set<std::string>{base + ".zip", base + "_2.zip", base + "_3.zip"}));
  }
}

}  // namespace
}  // namespace gleaner::cli
