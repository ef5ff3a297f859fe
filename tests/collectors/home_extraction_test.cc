/*
 * Tests the collectors that copy folders of a runtime home into a work folder. SetUp builds a
 * sample home under a temporary folder and points the process record at it. Each test then calls
 * one or more Extract functions through a Context built on real parts, optionally with Options. It
 * checks the returned path, summary or status, the files that land in the work folder, the
 * captured log, and the notes the Context's copy tracker keeps about files that were cut or left
 * out. The areas covered are plugin folder choice by version, missing homes and folders,
 * application selection, log choice by age and budget, links, file modes, the run-wide copy budget
 * and the walk depth bound.
 */
#include "collectors/home_extraction.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/settings.h"
#include "base/strings.h"
#include "platform/files.h"
#include "testing/log_capture.h"
#include "testing/nested_folders.h"
#include "testing/sample_home.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "testing/umask.h"
#include "testing/unprivileged.h"

namespace gleaner::collectors {
namespace {

namespace fs = std::filesystem;
using ExtractFn = Result<std::string> (*)(const Context&, const discovery::VornProcess&, const std::string&);

// Every file below `root`, relative to it.
std::set<std::string> filesBelow(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  // Errors from the iterator end the walk quietly, so a missing or unreadable root gives an empty
  // or partial set instead of throwing.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Folders are skipped, so an empty folder adds nothing to the set.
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
    // Version 4.4.0 is what selects server-plugins over plugins, as the next tests show.
    vp_.Pid = 4711;
    vp_.VornHome = home_;
    vp_.VornVersion = "4.4.0";
  }

  testing::TempDir tmp_;
  std::string home_, work_;
  discovery::VornProcess vp_;
};

// Each folder collector must return work/<folder>, copy a known file byte for byte and reproduce
// the source folder's full file set; the logs case runs with no Options, so no age filter applies
// and even the archived log is copied.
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
    // A fresh Context per call keeps one case's copy budget and notes from limiting the next.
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
  // Both plugin folders exist, so the result depends only on the version string.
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
    // Each case copies into its own work folder, so one case's copies cannot clash with the next.
    testing::TempDir work;
    vp_.VornVersion = c.version;
    auto got = ExtractPlugins(Context(testing::RealParts()), vp_, work.str());
    ASSERT_TRUE(got.ok()) << c.version;
    EXPECT_EQ(*got, work.str() + "/" + c.folder) << c.version;
  }
}

// With an empty home, every collector, with and without Options, fails with the same message and
// writes nothing, as the empty work folder at the end confirms.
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

// Missing folders are handled per collector: conf is an error, nm is a skip naming the monitoring
// agent, apps says "is invalid", and logs says "is invalid" with Options but "doesn't exist"
// without, so the two log paths check the folder differently.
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
  // This collector returns a count summary instead of a path and puts the file flat in the work
  // folder's root.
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

  // With the file gone, zero matches is still a success, here into a fresh folder.
  fs::remove(home_ + "/.vorn/vorn-cluster.properties");
  testing::TempDir other;
  got = ExtractClusterConfiguration(Context(testing::RealParts()), vp_, other.str());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "Found 0 files matching vorn-cluster.properties in " + home_ + "/.vorn");
}

// A valid SelectedAppName copies only that application's folder and its anchor file beside it; an
// empty name copies everything without warning; an unknown name, a file name or a path leaving
// apps falls back to all applications with a warning.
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
  // The warning names the resolved path the selection was tested against.
  Options opts;
  opts.SelectedAppName = "no-such-app";
  testing::LogCapture logs;
  (void)ExtractAppsFolder(Context(testing::RealParts(), &opts), vp_, tmp_.str() + "/w2");
  EXPECT_TRUE(
      logs.Contains("app path " + home_ + "/apps/no-such-app invalid, continue with all application names"));
}

// Without its anchor file, the selected folder is still copied, and then it is the only thing
// copied.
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

// One log to write: a path below logs, a size in KiB, and an age in minutes before now used as its
// modification time.
struct LogFile {
  std::string rel;
  int64_t kib;
  int64_t age_minutes;
};

// `kib` KiB of numbered log lines of 64 bytes each.
std::string logLines(int64_t kib) {
  std::string text;
  // Each line is padded to 63 characters plus a newline, 64 bytes, so 16 lines make a KiB; 600 KiB
  // gives exactly 614400 bytes.
  for (int64_t i = 0; i < kib * 16; ++i) text += fmt::format("{:<63}\n", fmt::format("line {}", i));
  return text;
}

void writeLog(const fs::path& p, int64_t kib, std::chrono::system_clock::time_point t) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << logLines(kib);
  // Log selection goes by modification time, so both times are set to t; a failed ASSERT here ends
  // only this helper, not the calling test.
  ASSERT_TRUE(platform::SetFileTimes(p.string(), t, t).ok());
}

void writeLogs(const std::string& home, const std::vector<LogFile>& files) {
  // The whole logs folder is replaced, so files from the sample home or from an earlier case
  // cannot leak in; all ages count from one shared now.
  fs::remove_all(home + "/logs");
  fs::create_directories(home + "/logs");
  auto now = std::chrono::system_clock::now();
  for (const auto& f : files)
    writeLog(home + "/logs/" + f.rel, f.kib, now - std::chrono::minutes(f.age_minutes));
}

// The bytes of the files below `root`.
uint64_t bytesBelow(const fs::path& root) {
  uint64_t total = 0;
  for (const auto& rel : filesBelow(root)) total += fs::file_size(root / rel);
  return total;
}

// The budget is never exceeded: files that fit are copied whole, newest first; a file that does
// not fit is cut to its newest lines, and the older files after it may use half of what was left
// then, so that neither a large current log nor the small logs beside it crowd the other out.
TEST_F(HomeExtractionTest, LogSelectionByAgeAndSize) {
  // Ages are in minutes, so a day is 1440.
  constexpr int64_t kDay = 24 * 60;
  const std::vector<LogFile> six600 = {{"a.log", 600, 1}, {"b.log", 600, 2}, {"c.log", 600, 3},
                                       {"d.log", 600, 4}, {"e.log", 600, 5}, {"f.log", 600, 6}};
  const std::vector<LogFile> aged = {{"today.log", 10, 5},
                                     {"sub/dir/yesterday.log", 10, kDay},
                                     {"six-days.log", 10, 6 * kDay},
                                     {"eight-days.log", 10, 8 * kDay},
                                     {"sub/two-days.log", 10, 2 * kDay + 1}};
  // max_age is in days and total_mib in MiB; zero or negative turns a filter off. cut lists the
  // files expected to be copied only in part.
  struct Case {
    const char* name;
    int64_t max_age, total_mib;
    std::vector<LogFile> files;
    std::set<std::string> want;
    std::set<std::string> cut;
  } cases[] = {
      {"both filters off",
       0,
       0,
       aged,
       {"today.log", "sub/dir/yesterday.log", "six-days.log", "eight-days.log", "sub/two-days.log"},
       {}},
      {"negative values switch filters off",
       -1,
       -5,
       aged,
       {"today.log", "sub/dir/yesterday.log", "six-days.log", "eight-days.log", "sub/two-days.log"},
       {}},
      {"default age keeps a week",
       7,
       100,
       aged,
       {"today.log", "sub/dir/yesterday.log", "six-days.log", "sub/two-days.log"},
       {}},
      {"one day", 1, 0, aged, {"today.log"}, {}},
      {"an age beyond the clock keeps all",
       1000000000,
       0,
       aged,
       {"today.log", "sub/dir/yesterday.log", "six-days.log", "eight-days.log", "sub/two-days.log"},
       {}},
      {"1 MiB with 600 KiB files: one whole, the next cut", 0, 1, six600, {"a.log", "b.log"}, {"b.log"}},
      {"2 MiB with 600 KiB files: three whole, the fourth cut",
       0,
       2,
       six600,
       {"a.log", "b.log", "c.log", "d.log"},
       {"d.log"}},
      {"a large current log is cut, the small one after it kept",
       0,
       1,
       {{"big.log", 3000, 1}, {"small.log", 1, 2}},
       {"big.log", "small.log"},
       {"big.log"}},
      {"small logs after a large one take at most half",
       0,
       1,
       {{"big.log", 3000, 1}, {"s1.log", 300, 2}, {"s2.log", 300, 3}, {"s3.log", 300, 4}},
       {"big.log", "s1.log"},
       {"big.log"}},
      {"no file older than the first too old one",
       7,
       100,
       {{"new.log", 600, 1}, {"old.log", 1, 8 * kDay}, {"older.log", 1, 11 * kDay}},
       {"new.log"},
       {}},
  };
  for (const auto& c : cases) {
    writeLogs(home_, c.files);
    testing::TempDir work;
    Options opts;
    opts.LogFilesMaxAge = c.max_age;
    opts.LogFilesTotalSize = c.total_mib;
    Context ctx(testing::RealParts(), &opts);
    auto got = ExtractLogsFolder(ctx, vp_, work.str());
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.status().message();
    EXPECT_EQ(*got, work.str() + "/logs") << c.name;
    EXPECT_EQ(filesBelow(*got), c.want) << c.name;
    if (c.total_mib > 0) {
      // The budget in bytes is total_mib << 20, so 1 MiB is 1048576.
      EXPECT_LE(bytesBelow(*got), static_cast<uint64_t>(c.total_mib) << 20) << c.name;
    }
    // A cut copy holds the source's newest lines from a line start; it is named in the notes.
    std::set<std::string> cut;
    for (const fsutil::LeftOut& note : ctx.copies().TakeNotes()) {
      // A note that copied nothing is a file left out entirely; only notes with copied bytes are
      // cuts.
      if (note.copied_bytes == 0) continue;
      // The path relative to logs is the note's path with the home and "/logs/" stripped off its
      // front.
      std::string rel = note.path.substr(home_.size() + std::string("/logs/").size());
      cut.insert(rel);
      std::string source = testing::ReadFile(home_ + "/logs/" + rel);
      std::string copy = testing::ReadFile(*got + "/" + rel);
      EXPECT_EQ(note.bytes, source.size()) << c.name;
      EXPECT_EQ(note.copied_bytes, copy.size()) << c.name;
      ASSERT_LT(copy.size(), source.size()) << c.name;
      // The copy must be a suffix of the source, its newest bytes, and the byte just before it
      // must be a newline, so the copy starts on a whole line.
      EXPECT_TRUE(source.substr(source.size() - copy.size()) == copy) << c.name << ": " << rel;
      EXPECT_EQ(source[source.size() - copy.size() - 1], '\n') << c.name << ": " << rel;
      EXPECT_TRUE(strings::StartsWith(note.reason,
                                      "cut to its newest lines: larger than what was left of the "
                                      "log budget of " +
                                          std::to_string(c.total_mib) + " MiB (--logsmaxtotalsize)"))
          << note.reason;
    }
    EXPECT_EQ(cut, c.cut) << c.name;
  }
}

TEST_F(HomeExtractionTest, LogSelectionOnTheSampleHomeKeepsTimesAndFolders) {
  Options opts;  // 7 days, 100 MiB
  auto got = ExtractLogsFolder(Context(testing::RealParts(), &opts), vp_, work_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(filesBelow(*got), (std::set<std::string>{"vorn.log", "vorn.log.1", "vorn.log.2",
                                                     "apps/orders-api.log", "apps/billing-app.log"}));
  // The copy keeps its source's modification time.
  EXPECT_EQ(platform::Stat(*got + "/vorn.log.2")->mod_time,
            platform::Stat(home_ + "/logs/vorn.log.2")->mod_time);
}

TEST_F(HomeExtractionTest, UnreadableLogs) {
  // The folders are opened up so that the unprivileged run can reach them; as root, a mode-0 file
  // would still be readable and the test would prove nothing.
  testing::OpenToAll(tmp_.path());
  testing::OpenToAll(work_);
  writeLogs(home_, {{"new.log", 1, 1}, {"locked.log", 1, 2}, {"old.log", 1, 3}});
  fs::permissions(home_ + "/logs/locked.log", fs::perms::none);
  Options opts;
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    testing::LogCapture logs;
    auto got = ExtractLogsFolder(Context(testing::RealParts(), &opts), vp_, work_);
    ASSERT_TRUE(got.ok());
    // A log that cannot be opened is logged and skipped, and the older old.log after it is still
    // copied, so a failed open neither ends the walk nor counts as too old.
    EXPECT_EQ(filesBelow(*got), (std::set<std::string>{"new.log", "old.log"}));
    EXPECT_TRUE(logs.Contains("copy " + home_ + "/logs/locked.log to " + work_ +
                              "/logs/locked.log failed, open " + home_ +
                              "/logs/locked.log: Permission denied"));
  }));

  // A sub-folder that cannot be read is logged; the rest is chosen by age and size as always.
  fs::permissions(home_ + "/logs/locked.log", fs::perms::owner_read | fs::perms::others_read);
  // old.log is 30 days old, past the default 7, and closed/x.log sits in a folder that cannot be
  // read, so only new.log may be copied.
  writeLogs(home_, {{"new.log", 1, 1}, {"old.log", 1, 30 * 24 * 60}, {"closed/x.log", 1, 1}});
  fs::permissions(home_ + "/logs/closed", fs::perms::none);
  testing::TempDir work2;
  testing::OpenToAll(work2.path());
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    testing::LogCapture logs;
    auto got = ExtractLogsFolder(Context(testing::RealParts(), &opts), vp_, work2.str());
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_EQ(filesBelow(*got), (std::set<std::string>{"new.log"}));
    EXPECT_TRUE(logs.Contains("can't read closed of the logs folder, open " + home_ +
                              "/logs/closed: Permission denied"))
        << logs.Text();
  }));
}

TEST_F(HomeExtractionTest, LinksInTheHomeAreNeverFollowedIntoLoops) {
  // Three links: one back to the home itself, one inside logs pointing back at logs, and one that
  // points to itself; following any of them would loop.
  fs::create_directory_symlink(home_, home_ + "/conf/home-link");
  fs::create_directory_symlink(home_ + "/logs", home_ + "/logs/apps/loop");
  fs::create_symlink("x", home_ + "/conf/x");  // links to itself
  Options opts;
  testing::LogCapture logs;
  ASSERT_TRUE(ExtractConfFolder(Context(testing::RealParts()), vp_, work_).ok());
  auto got = ExtractLogsFolder(Context(testing::RealParts(), &opts), vp_, work_);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(work_ + "/conf/home-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(work_ + "/logs/apps/loop")));
  // Exactly the three links are logged as not copied, and none counts as a copy failure.
  EXPECT_EQ(logs.Count(", not copied"), 3u) << logs.Text();
  EXPECT_EQ(logs.Count("can't copy"), 0u) << logs.Text();
}

// Every file below `root`, read whole and joined.
std::string contentBelow(const fs::path& root) {
  std::string all;
  for (const auto& rel : filesBelow(root)) all += testing::ReadFile(root / rel);
  return all;
}

// A home whose files are links to secrets outside it (and to its own files): no byte of a target
// reaches the work folder; each link is named with its target in the log.
TEST_F(HomeExtractionTest, LinksToFilesOutsideTheHomeAreRecordedNotCopied) {
  // Links to a file outside the home, and to /etc/shadow where it exists, are placed in every
  // folder a collector reads, and two real files are swapped for such links.
  const std::string secret = tmp_.Write("outside/secret", "TOP-SECRET-BYTES").string();
  std::vector<std::string> targets = {secret};
  if (fs::is_regular_file("/etc/shadow")) targets.push_back("/etc/shadow");
  for (size_t i = 0; i < targets.size(); ++i) {
    const std::string n = std::to_string(i);
    fs::create_symlink(targets[i], home_ + "/conf/x" + n);
    fs::create_symlink(targets[i], home_ + "/logs/y" + n + ".log");
    fs::create_symlink(targets[i], home_ + "/logs/apps/z" + n + ".log");
    fs::create_symlink(targets[i], home_ + "/.vorn/vorn-cluster" + n + ".properties");
    fs::create_symlink(targets[i], home_ + "/apps/orders-api/classes/w" + n + ".xml");
  }
  fs::remove(home_ + "/.vorn/vorn-cluster.properties");
  fs::create_symlink(secret, home_ + "/.vorn/vorn-cluster.properties");
  fs::remove(home_ + "/apps/billing-app-anchor.txt");
  fs::create_symlink(secret, home_ + "/apps/billing-app-anchor.txt");
  // A link to a file inside the home is recorded as a link too: its file is copied where it is.
  fs::create_symlink("wrapper.conf", home_ + "/conf/inner-link.conf");

  Options opts;
  Options selected;
  selected.SelectedAppName = "billing-app";
  testing::LogCapture logs;
  struct Case {
    const char* name;
    ExtractFn fn;
    const Options* options;
  } cases[] = {
      {"conf", ExtractConfFolder, nullptr},
      {"logs with options", ExtractLogsFolder, &opts},
      {"logs without options", ExtractLogsFolder, nullptr},
      {"cluster configuration", ExtractClusterConfiguration, nullptr},
      {"apps", ExtractAppsFolder, nullptr},
      {"selected application", ExtractAppsFolder, &selected},
      {".vorn", ExtractDotVornFolder, nullptr},
  };
  for (const auto& c : cases) {
    testing::TempDir work;
    // With a null options pointer the case uses the Context without Options, so each collector is
    // tried on both of its paths.
    auto got = c.fn(c.options ? Context(testing::RealParts(), c.options) : Context(testing::RealParts()), vp_,
                    work.str());
    EXPECT_TRUE(got.ok()) << c.name << ": " << got.status().message();
    std::string copied = contentBelow(work.path());
    EXPECT_FALSE(strings::Contains(copied, "TOP-SECRET")) << c.name;
    if (targets.size() > 1) {
      std::string shadow = testing::ReadFile("/etc/shadow");
      // Searching for an empty string would always match, so the shadow check only runs when the
      // read returned content.
      EXPECT_TRUE(shadow.empty() || !strings::Contains(copied, shadow)) << c.name;
    }
    for (const auto& rel : filesBelow(work.path())) {
      // No copy may itself be a link, which would carry the outside target along with it.
      EXPECT_FALSE(fs::is_symlink(work.path() / rel)) << c.name << ": " << rel;
    }
  }
  EXPECT_TRUE(logs.Contains(home_ + "/conf/x0 is a link to " + secret + ", not copied")) << logs.Text();
  EXPECT_TRUE(logs.Contains(home_ + "/logs/y0.log is a link to " + secret + ", not copied"));
  EXPECT_TRUE(logs.Contains(home_ + "/logs/apps/z0.log is a link to " + secret + ", not copied"));
  EXPECT_TRUE(
      logs.Contains(home_ + "/.vorn/vorn-cluster.properties is a link to " + secret + ", not copied"));
  EXPECT_TRUE(logs.Contains(home_ + "/conf/inner-link.conf is a link to wrapper.conf, not copied"));
  // Recorded links are not copy failures, so "can't copy" must never appear.
  EXPECT_FALSE(logs.Contains("can't copy")) << logs.Text();
}

// A folder of the home that is itself a link is followed only into the home, or where root made
// the link in a folder that only root can change (an administrator's own layout).
TEST_F(HomeExtractionTest, AFolderThatIsALinkIsFollowedOnlyIntoTheHomeOrByTheAdministrator) {
  // The real logs folder is renamed and replaced in each case by a link whose target, owner and
  // home mode vary; 65534 acts as an account other than root.
  tmp_.Write("elsewhere/outside.log", "OUTSIDE-LOG");
  const std::string elsewhere = tmp_.str() + "/elsewhere";
  fs::rename(home_ + "/logs", home_ + "/real-logs");
  struct Case {
    const char* name;
    std::string target;
    uid_t link_owner;
    bool home_writable_by_others;
    bool followed;
  } cases[] = {
      {"inside the home", home_ + "/real-logs", 0, true, true},
      {"inside, relative", "real-logs", 65534, false, true},
      {"outside, made by another account", elsewhere, 65534, false, false},
      {"outside, root's link in a home others may change", elsewhere, 0, true, false},
      {"outside, root's link in root's home", elsewhere, 0, false, true},
      {"outside, to the root folder", "/", 65534, false, false},
  };
  for (const auto& c : cases) {
    // fs::remove drops the previous case's link, not the folder it points to.
    fs::remove(home_ + "/logs");
    fs::create_directory_symlink(c.target, home_ + "/logs");
    // Changing the owner of the link itself needs lchown, and the call must succeed for the case
    // to mean anything.
    ASSERT_EQ(::lchown((home_ + "/logs").c_str(), c.link_owner, c.link_owner), 0);
    fs::permissions(home_, c.home_writable_by_others ? fs::perms(0777) : fs::perms(0755));
    Options opts;
    opts.LogFilesMaxAge = 0;
    // Both the Options and the no-Options path must apply the same link rule.
    const Options* with_and_without[] = {nullptr, &opts};
    for (const Options* o : with_and_without) {
      testing::TempDir work;
      testing::LogCapture logs;
      auto got = ExtractLogsFolder(o ? Context(testing::RealParts(), o) : Context(testing::RealParts()), vp_,
                                   work.str());
      std::string copied = contentBelow(work.path());
      if (c.followed) {
        EXPECT_TRUE(got.ok()) << c.name << ": " << got.status().message();
        EXPECT_FALSE(filesBelow(work.path()).empty()) << c.name;
      } else {
        // A refused link fails the whole collector with a message naming the link and its target,
        // and nothing is copied.
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_TRUE(strings::Contains(got.status().message(), home_ + "/logs is a link to " + c.target +
                                                                  " outside the runtime home, not followed"))
            << c.name << ": " << got.status().message();
        EXPECT_TRUE(filesBelow(work.path()).empty()) << c.name;
      }
      if (!c.followed) {
        EXPECT_FALSE(strings::Contains(copied, "OUTSIDE-LOG")) << c.name;
      }
    }
  }
  // The home goes back to 0755 so a 0777 mode from an earlier case does not outlive the test.
  fs::permissions(home_, fs::perms(0755));
}

// A log file dated in the future counts as written now, and a file cut by the budget is named.
TEST_F(HomeExtractionTest, FutureDatedLogsAndTheBudgetsLeftovers) {
  writeLogs(home_, {{"today.log", 10, 1}, {"week.log", 10, 2 * 24 * 60}, {"ancient.log", 10, 30 * 24 * 60}});
  // Dated 2099-01-01, larger than the whole budget.
  fs::path future = home_ + "/logs/future.log";
  // future.log is 2100 KiB, more than the whole 1 MiB budget.
  writeLog(future, 2100, std::chrono::system_clock::now());
  // The modification time is then pushed to a fixed far-future second count.
  ASSERT_TRUE(platform::SetFileTimes(future.string(), platform::FileTime{4070908800, 0}).ok());
  Options opts;
  opts.LogFilesTotalSize = 1;
  testing::LogCapture logs;
  auto got = ExtractLogsFolder(Context(testing::RealParts(), &opts), vp_, work_);
  ASSERT_TRUE(got.ok()) << got.status().message();
  // Counted as written now, future.log comes first and is cut; today.log and week.log, 10 KiB
  // each, fit the kept-back half; ancient.log is past the default 7 days and is never even logged.
  EXPECT_EQ(filesBelow(*got), (std::set<std::string>{"future.log", "today.log", "week.log"}));
  // The copy keeps the file's own time.
  EXPECT_EQ(platform::Stat(*got + "/future.log")->mod_file_time.seconds, 4070908800);
  // 2100 KiB is 2150400 bytes, about 2.05 MiB, shown as 2.1 MiB.
  EXPECT_TRUE(logs.Contains(home_ + "/logs/future.log (2.1 MiB) cut to its newest ")) << logs.Text();
  EXPECT_FALSE(logs.Contains("ancient.log")) << logs.Text();

  // Two future dates count as the same moment: the walk's name order decides between them.
  writeLogs(home_, {});
  // Both files are 2100 KiB and dated ahead of now, so both rank as newest.
  for (const auto& [name, seconds] :
       {std::pair{"a-2030.log", int64_t{1893456000}}, std::pair{"b-2099.log", int64_t{4070908800}}}) {
    fs::path p = home_ + "/logs/" + name;
    writeLog(p, 2100, std::chrono::system_clock::now());
    ASSERT_TRUE(platform::SetFileTimes(p.string(), platform::FileTime{seconds, 0}).ok());
  }
  testing::TempDir work2;
  got = ExtractLogsFolder(Context(testing::RealParts(), &opts), vp_, work2.str());
  ASSERT_TRUE(got.ok()) << got.status().message();
  // a-2030.log comes first in the walk and is cut to fit; b-2099.log then cannot fit the kept-back
  // half and is left out.
  EXPECT_EQ(filesBelow(*got), (std::set<std::string>{"a-2030.log"}));
}

// Copies are private whatever the umask: folders 0700, files owner-only.
TEST_F(HomeExtractionTest, CopiesArePrivate) {
  // With umask 0 and sources at 0644 and 0777, any mode that leaked through from the source or the
  // umask would show in the copies.
  testing::ScopedUmask open_umask(0);
  fs::permissions(home_ + "/conf/wrapper.conf", fs::perms(0644));
  fs::permissions(home_ + "/conf", fs::perms(0777));
  Options opts;
  ASSERT_TRUE(ExtractConfFolder(Context(testing::RealParts()), vp_, work_).ok());
  ASSERT_TRUE(ExtractLogsFolder(Context(testing::RealParts(), &opts), vp_, work_).ok());
  for (const char* folder : {"conf", "logs", "logs/apps"}) {
    EXPECT_EQ(platform::Lstat(work_ + "/" + folder)->mode, 0700u) << folder;
  }
  for (const char* file : {"conf/wrapper.conf", "logs/vorn.log", "logs/apps/orders-api.log"}) {
    // Files must have no group or other bits; wrapper.conf must be exactly 0600, dropping its
    // source's read bits for others.
    EXPECT_EQ(platform::Lstat(work_ + "/" + file)->mode & 077, 0u) << file;
  }
  EXPECT_EQ(platform::Lstat(work_ + "/conf/wrapper.conf")->mode, 0600u);
}

// The copies of one run share the total budget and the per-file cap: a sparse file (5 GB that
// take no room) is listed, never written; what no longer fits is listed with its size.
TEST_F(HomeExtractionTest, CopiesOfTheHomeStayWithinTheRunsBudget) {
  // A budget that holds the files of conf/ but for the sparse one, and 10 bytes more.
  uint64_t conf_bytes = 0;
  for (const auto& rel : filesBelow(home_ + "/conf")) conf_bytes += fs::file_size(home_ + "/conf/" + rel);
  std::ofstream(home_ + "/conf/huge.bin").close();
  // A sparse file of 5 GB in length: its notes report that logical size and the 512 MiB per-file
  // cap, and it is never written.
  fs::resize_file(home_ + "/conf/huge.bin", 5'000'000'000);
  settings::Settings s = settings::Defaults();
  // The budget fits all of conf and ten bytes more, which the domains files cannot use.
  s.copy_max_total = std::to_string(conf_bytes + 10);
  settings::ReplaceForTesting(s);
  // The Context takes the settings when it is built, so they are put back at once and only ctx
  // keeps the small budget.
  Context ctx(testing::RealParts());
  settings::ReplaceForTesting(std::nullopt);
  ASSERT_TRUE(ExtractConfFolder(ctx, vp_, work_).ok());
  // TakeNotes is called after each collector, so the domains notes hold only domains paths; both
  // collectors share ctx and so share one budget.
  std::vector<fsutil::LeftOut> conf = ctx.copies().TakeNotes();
  ASSERT_TRUE(ExtractDomainsFolder(ctx, vp_, work_).ok());
  std::vector<fsutil::LeftOut> domains = ctx.copies().TakeNotes();

  EXPECT_FALSE(fs::exists(work_ + "/conf/huge.bin"));
  // Every file of conf but the sparse one is copied whole.
  EXPECT_EQ(bytesBelow(work_ + "/conf"), conf_bytes);
  std::map<std::string, fsutil::LeftOut> by_path;
  for (const auto& note : conf) by_path[note.path] = note;
  ASSERT_TRUE(by_path.count(home_ + "/conf/huge.bin"));
  EXPECT_EQ(by_path[home_ + "/conf/huge.bin"].bytes, 5'000'000'000u);
  EXPECT_EQ(by_path[home_ + "/conf/huge.bin"].reason,
            "larger than the per-file cap of 512 MiB (GLEANER_COPY_MAX_FILE)");
  // The domains came after the budget was spent: listed, not copied.
  EXPECT_TRUE(filesBelow(work_ + "/domains").empty());
  ASSERT_FALSE(domains.empty());
  for (const auto& note : domains) {
    EXPECT_TRUE(strings::StartsWith(note.path, home_ + "/domains/")) << note.path;
    EXPECT_TRUE(strings::Contains(note.reason, "of the copy budget of")) << note.reason;
  }
}

// 19,000 nested folders under conf/: the copy stops at the depth bound and names the folder it
// did not copy; nothing crashes (a recursive copy ran out of stack here).
TEST_F(HomeExtractionTest, DeeplyNestedFoldersAreCopiedToTheDepthBound) {
  // 19000 nested folders named d are built below conf.
  testing::NestedFolders nest(home_ + "/conf", "d", 19000);
  Context ctx(testing::RealParts());
  ASSERT_TRUE(ExtractConfFolder(ctx, vp_, work_).ok());
  std::vector<fsutil::LeftOut> notes = ctx.copies().TakeNotes();
  std::string deepest = "/d";
  // deepest holds kDefaultWalkMaxDepth "/d" parts: one to start plus one per loop turn, 256 in
  // all.
  for (int i = 1; i < fsutil::kDefaultWalkMaxDepth; ++i) deepest += "/d";
  // The only note is the folder at the bound; it is created empty in the copy, and the rest of
  // conf is copied as usual.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].path, home_ + "/conf" + deepest);
  EXPECT_EQ(notes[0].reason, "a folder deeper than 256 levels (GLEANER_WALK_MAX_DEPTH)");
  EXPECT_TRUE(fs::is_directory(work_ + "/conf" + deepest));
  EXPECT_TRUE(fs::is_empty(work_ + "/conf" + deepest));
  EXPECT_EQ(testing::ReadFile(work_ + "/conf/wrapper.conf"), testing::ReadFile(home_ + "/conf/wrapper.conf"));
}

}  // namespace
}  // namespace gleaner::collectors
