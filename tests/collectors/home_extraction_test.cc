#include "collectors/home_extraction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/files.h"
#include "testing/log_capture.h"
#include "testing/sample_home.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "testing/unprivileged.h"

namespace gleaner::collectors {
namespace {

namespace fs = std::filesystem;
using ExtractFn = Result<std::string> (*)(const Context&, const discovery::VornProcess&, const std::string&);

// Every file below `root`, relative to it.
std::set<std::string> filesBelow(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory()) out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

class HomeExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.str() + "/home";
    work_ = tmp_.str() + "/work";
    testing::BuildSampleHome(home_);
    fs::create_directories(work_);
    vp_.Pid = 4711;
    vp_.VornHome = home_;
    vp_.VornVersion = "4.4.0";
  }

  testing::TempDir tmp_;
  std::string home_, work_;
  discovery::VornProcess vp_;
};

TEST_F(HomeExtractionTest, FolderCollectorsCopyTheirFolder) {
  struct Case {
    const char* name;
    ExtractFn fn;
    std::string version;
    std::string folder;
    std::string file;
  } cases[] = {
      {"ExtractDomainsFolder", ExtractDomainsFolder, "4.4.0", "domains", "default/vorn-domain.xml"},
      {"ExtractPoliciesFolder", ExtractPoliciesFolder, "4.4.0", "policies", "rate-limit/policy.yaml"},
      {"ExtractConfFolder", ExtractConfFolder, "4.4.0", "conf", "wrapper.conf"},
      {"ExtractDotVornFolder", ExtractDotVornFolder, "4.4.0", ".vorn", "objectstore/state.dat"},
      {"ExtractNMFolder", ExtractNMFolder, "4.4.0", "nm", "nm.properties"},
      {"ExtractPlugins", ExtractPlugins, "4.4.0", "server-plugins",
       "vorn-agent-plugin/lib/vorn-agent-api-2.4.5.jar"},
      {"ExtractAppsFolder", ExtractAppsFolder, "4.4.0", "apps", "orders-api-anchor.txt"},
      {"ExtractLogsFolder without options", ExtractLogsFolder, "4.4.0", "logs",
       "archive/old/vorn-2024-06-01.log"},
  };
  for (const auto& c : cases) {
    vp_.VornVersion = c.version;
    auto got = c.fn(Context(testing::RealParts()), vp_, work_);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.status().message();
    EXPECT_EQ(*got, work_ + "/" + c.folder) << c.name;
    EXPECT_EQ(testing::ReadFile(*got + "/" + c.file),
              testing::ReadFile(home_ + "/" + c.folder + "/" + c.file))
        << c.name;
    EXPECT_EQ(filesBelow(*got), filesBelow(home_ + "/" + c.folder)) << c.name;
  }
}

TEST_F(HomeExtractionTest, PluginFolderFollowsTheMajorVersion) {
  fs::create_directories(home_ + "/plugins/old-plugin");
  struct Case {
    std::string version, folder;
  } cases[] = {{"4.4.0", "server-plugins"},
               {"4.", "server-plugins"},
               {"3.9.1", "plugins"},
               {"", "plugins"},
               {"4", "plugins"},
               {"40.1", "plugins"}};
  for (const auto& c : cases) {
    testing::TempDir work;
    vp_.VornVersion = c.version;
    auto got = ExtractPlugins(Context(testing::RealParts()), vp_, work.str());
    ASSERT_TRUE(got.ok()) << c.version;
    EXPECT_EQ(*got, work.str() + "/" + c.folder) << c.version;
  }
}

TEST_F(HomeExtractionTest, EveryCollectorNeedsAHome) {
  vp_.VornHome.clear();
  Options opts;
  ExtractFn fns[] = {ExtractAppsFolder, ExtractDomainsFolder, ExtractPoliciesFolder,
                     ExtractConfFolder, ExtractDotVornFolder, ExtractClusterConfiguration,
                     ExtractPlugins,    ExtractNMFolder,      ExtractLogsFolder};
  for (auto fn : fns) {
    for (const Context& ctx : {Context(testing::RealParts()), Context(testing::RealParts(), &opts)}) {
      EXPECT_EQ(fn(ctx, vp_, work_).status().message(), "Vorn home is required");
    }
  }
  EXPECT_TRUE(fs::is_empty(work_));
}

TEST_F(HomeExtractionTest, MissingFolders) {
  fs::remove_all(home_ + "/conf");
  fs::remove_all(home_ + "/nm");
  fs::remove_all(home_ + "/apps");
  fs::remove_all(home_ + "/logs");
  Options opts;
  EXPECT_EQ(ExtractConfFolder(Context(testing::RealParts()), vp_, work_).status().message(),
            "conf folder " + home_ + "/conf doesn't exist");
  auto nm = ExtractNMFolder(Context(testing::RealParts()), vp_, work_);
  EXPECT_TRUE(nm.status().Is(Status::Kind::kSkipped));
  EXPECT_EQ(nm.status().message(),
            "collector ExtractNMFolder skipped. Monitoring agent not installed. nm folder " + home_ +
                "/nm doesn't exist");
  EXPECT_EQ(ExtractAppsFolder(Context(testing::RealParts()), vp_, work_).status().message(),
            home_ + "/apps is invalid");
  EXPECT_EQ(ExtractLogsFolder(Context(testing::RealParts(), &opts), vp_, work_).status().message(),
            home_ + "/logs is invalid");
  EXPECT_EQ(ExtractLogsFolder(Context(testing::RealParts()), vp_, work_).status().message(),
            "logs folder " + home_ + "/logs doesn't exist");
}

TEST_F(HomeExtractionTest, ClusterConfiguration) {
  auto got = ExtractClusterConfiguration(Context(testing::RealParts()), vp_, work_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "Found 1 files matching vorn-cluster.properties in " + home_ + "/.vorn");
  EXPECT_EQ(testing::ReadFile(work_ + "/vorn-cluster.properties"),
            testing::ReadFile(home_ + "/.vorn/vorn-cluster.properties"));

  // A second copy into the same work folder finds the file already there.
  testing::LogCapture logs;
  EXPECT_EQ(ExtractClusterConfiguration(Context(testing::RealParts()), vp_, work_).status().message(),
            "couldn't copy 1 files");
  EXPECT_TRUE(logs.Contains("can't copy file " + work_ + "/vorn-cluster.properties, file " + work_ +
                            "/vorn-cluster.properties already exists"));

  fs::remove(home_ + "/.vorn/vorn-cluster.properties");
  testing::TempDir other;
  got = ExtractClusterConfiguration(Context(testing::RealParts()), vp_, other.str());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "Found 0 files matching vorn-cluster.properties in " + home_ + "/.vorn");
}

TEST_F(HomeExtractionTest, SingleApplicationCopy) {
  struct Case {
    std::string selected;
    std::set<std::string> want;
    bool warned;
  } cases[] = {
      {"orders-api", {"orders-api-anchor.txt", "orders-api/pom.xml", "orders-api/classes/flows.xml"}, false},
      {"", filesBelow(home_ + "/apps"), false},
      {"no-such-app", filesBelow(home_ + "/apps"), true},
      {"orders-api-anchor.txt", filesBelow(home_ + "/apps"), true},  // a file, not an application folder
      {"../conf", filesBelow(home_ + "/apps"), true},                // never outside "apps"
  };
  for (const auto& c : cases) {
    testing::TempDir work;
    Options opts;
    opts.SelectedAppName = c.selected;
    testing::LogCapture logs;
    auto got = ExtractAppsFolder(Context(testing::RealParts(), &opts), vp_, work.str());
    ASSERT_TRUE(got.ok()) << c.selected << ": " << got.status().message();
    EXPECT_EQ(*got, work.str() + "/apps");
    EXPECT_EQ(filesBelow(*got), c.want) << c.selected;
    EXPECT_EQ(logs.Contains("continue with all application names"), c.warned) << c.selected;
  }
  Options opts;
  opts.SelectedAppName = "no-such-app";
  testing::LogCapture logs;
  (void)ExtractAppsFolder(Context(testing::RealParts(), &opts), vp_, tmp_.str() + "/w2");
  EXPECT_TRUE(
      logs.Contains("app path " + home_ + "/apps/no-such-app invalid, continue with all application names"));
}

TEST_F(HomeExtractionTest, SelectedApplicationWithoutMarkerIsStillCopied) {
  fs::remove(home_ + "/apps/billing-app-anchor.txt");
  Options opts;
  opts.SelectedAppName = "billing-app";
  auto got = ExtractAppsFolder(Context(testing::RealParts(), &opts), vp_, work_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(filesBelow(*got),
            (std::set<std::string>{"billing-app/classes/flows.xml",
                                   "billing-app/META-INF/maven/com.example/billing-app/pom.xml"}));
}

struct LogFile {
  std::string rel;
  int64_t kib;
  int64_t age_minutes;
};

void writeLogs(const std::string& home, const std::vector<LogFile>& files) {
  fs::remove_all(home + "/logs");
  fs::create_directories(home + "/logs");
  auto now = std::chrono::system_clock::now();
  for (const auto& f : files) {
    fs::path p = home + "/logs/" + f.rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p).close();
    fs::resize_file(p, static_cast<uintmax_t>(f.kib) * 1024);
    auto t = now - std::chrono::minutes(f.age_minutes);
    ASSERT_TRUE(platform::SetFileTimes(p.string(), t, t).ok());
  }
}

TEST_F(HomeExtractionTest, LogSelectionByAgeAndSize) {
  constexpr int64_t kDay = 24 * 60;
  const std::vector<LogFile> six600 = {{"a.log", 600, 1}, {"b.log", 600, 2}, {"c.log", 600, 3},
                                       {"d.log", 600, 4}, {"e.log", 600, 5}, {"f.log", 600, 6}};
  const std::vector<LogFile> aged = {{"today.log", 10, 5},
                                     {"sub/dir/yesterday.log", 10, kDay},
                                     {"six-days.log", 10, 6 * kDay},
                                     {"eight-days.log", 10, 8 * kDay},
                                     {"sub/two-days.log", 10, 2 * kDay + 1}};
  struct Case {
    const char* name;
    int64_t max_age, total_mib;
    std::vector<LogFile> files;
    std::set<std::string> want;
  } cases[] = {
      {"both filters off",
       0,
       0,
       aged,
       {"today.log", "sub/dir/yesterday.log", "six-days.log", "eight-days.log", "sub/two-days.log"}},
      {"negative values switch filters off",
       -1,
       -5,
       aged,
       {"today.log", "sub/dir/yesterday.log", "six-days.log", "eight-days.log", "sub/two-days.log"}},
      {"default age keeps a week",
       7,
       100,
       aged,
       {"today.log", "sub/dir/yesterday.log", "six-days.log", "sub/two-days.log"}},
      {"one day", 1, 0, aged, {"today.log"}},
      {"an age beyond the clock keeps all",
       1000000000,
       0,
       aged,
       {"today.log", "sub/dir/yesterday.log", "six-days.log", "eight-days.log", "sub/two-days.log"}},
      {"1 MiB budget with 600 KiB files copies four", 0, 1, six600, {"a.log", "b.log", "c.log", "d.log"}},
      {"2 MiB budget copies six: 3000 KiB are still 2 whole MiB",
       0,
       2,
       six600,
       {"a.log", "b.log", "c.log", "d.log", "e.log", "f.log"}},
      {"a large first file is still copied", 0, 1, {{"big.log", 3000, 1}, {"small.log", 1, 2}}, {"big.log"}},
      {"no file older than the first too old one",
       7,
       100,
       {{"new.log", 600, 1}, {"old.log", 1, 8 * kDay}, {"older.log", 1, 11 * kDay}},
       {"new.log"}},
  };
  for (const auto& c : cases) {
    writeLogs(home_, c.files);
    testing::TempDir work;
    Options opts;
    opts.LogFilesMaxAge = c.max_age;
    opts.LogFilesTotalSize = c.total_mib;
    auto got = ExtractLogsFolder(Context(testing::RealParts(), &opts), vp_, work.str());
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.status().message();
    EXPECT_EQ(*got, work.str() + "/logs") << c.name;
    EXPECT_EQ(filesBelow(*got), c.want) << c.name;
  }
}

TEST_F(HomeExtractionTest, LogSelectionOnTheSampleHomeKeepsTimesAndFolders) {
  Options opts;  // 7 days, 100 MiB
  auto got = ExtractLogsFolder(Context(testing::RealParts(), &opts), vp_, work_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(filesBelow(*got), (std::set<std::string>{"vorn.log", "vorn.log.1", "vorn.log.2",
                                                     "apps/orders-api.log", "apps/billing-app.log"}));
  EXPECT_EQ(platform::Stat(*got + "/vorn.log.2")->mod_time,
            platform::Stat(home_ + "/logs/vorn.log.2")->mod_time);
}

TEST_F(HomeExtractionTest, UnreadableLogs) {
  testing::OpenToAll(tmp_.path());
  testing::OpenToAll(work_);
  writeLogs(home_, {{"new.log", 1, 1}, {"locked.log", 1, 2}, {"old.log", 1, 3}});
  fs::permissions(home_ + "/logs/locked.log", fs::perms::none);
  Options opts;
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    testing::LogCapture logs;
    auto got = ExtractLogsFolder(Context(testing::RealParts(), &opts), vp_, work_);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(filesBelow(*got), (std::set<std::string>{"new.log", "old.log"}));
    EXPECT_TRUE(logs.Contains("copy " + home_ + "/logs/locked.log to " + work_ +
                              "/logs/locked.log failed, open " + home_ +
                              "/logs/locked.log: Permission denied"));
  }));

  // A sub-folder that cannot be read makes the selection fall back to copying what can be read.
  fs::permissions(home_ + "/logs/locked.log", fs::perms::owner_read | fs::perms::others_read);
  writeLogs(home_, {{"new.log", 1, 1}, {"old.log", 1, 30 * 24 * 60}, {"closed/x.log", 1, 1}});
  fs::permissions(home_ + "/logs/closed", fs::perms::none);
  testing::TempDir work2;
  testing::OpenToAll(work2.path());
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    testing::LogCapture logs;
    auto got = ExtractLogsFolder(Context(testing::RealParts(), &opts), vp_, work2.str());
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_EQ(filesBelow(*got), (std::set<std::string>{"new.log", "old.log"}));
    EXPECT_TRUE(logs.Contains("fail reading logs folder dates, open " + home_ +
                              "/logs/closed: Permission denied, continue with all files"));
    EXPECT_TRUE(logs.Contains("can't copy folder " + home_ + "/logs/closed"));
  }));
}

TEST_F(HomeExtractionTest, LinksInTheHomeAreNeverFollowedIntoLoops) {
  fs::create_directory_symlink(home_, home_ + "/conf/home-link");
  fs::create_directory_symlink(home_ + "/logs", home_ + "/logs/apps/loop");
  fs::create_symlink("x", home_ + "/conf/x");  // links to itself
  Options opts;
  testing::LogCapture logs;
  ASSERT_TRUE(ExtractConfFolder(Context(testing::RealParts()), vp_, work_).ok());
  auto got = ExtractLogsFolder(Context(testing::RealParts(), &opts), vp_, work_);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(fs::exists(work_ + "/conf/home-link"));
  EXPECT_FALSE(fs::exists(work_ + "/logs/apps/loop"));
  EXPECT_EQ(logs.Count("is not a regular file"), 2u) << logs.Text();
  EXPECT_EQ(logs.Count("Too many levels of symbolic links"), 1u) << logs.Text();
}

}  // namespace
}  // namespace gleaner::collectors
