// The hidden --prof switch of the built program: the profile files that a download and the
// interactive command leave in the current folder, what pprof makes of them, and a current folder
// where they cannot be created.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/build_profilers.h"
#include "testing/pty_session.h"
#include "testing/sample_home.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "testing/unprivileged.h"

namespace gleaner::selfprofile {
namespace {

namespace fs = std::filesystem;

constexpr char kNotAvailable[] = "profiling is not available in this build";
// Heap sampling is fixed when the allocator starts; the tests ask for one sample per 512 KiB.
constexpr char kSampling[] = "TCMALLOC_SAMPLE_PARAMETER=524288";

struct Outcome {
  int exit_code = -1;
  std::string err;  // the log
};

// Runs the program with `args` in the folder `cwd`, with the heap sampling of kSampling.
Outcome gleaner(const fs::path& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/env", kSampling, GLEANER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions options;
  options.timeout = std::chrono::minutes(2);
  options.working_dir = cwd.string();
  auto r = testing::RealParts().runner->Run(argv, options);
  if (!r.ok()) return {-1, r.status().message()};
  return {r->exit_code, r->err};
}

// google-pprof's text report of `profile` against the program, or nothing when it cannot read it.
std::optional<std::string> pprofText(const fs::path& profile, bool cumulative = false) {
  std::vector<std::string> argv = {"google-pprof", "--text"};
  if (cumulative) argv.push_back("--cum");
  argv.insert(argv.end(), {GLEANER_BINARY, profile.string()});
  auto r = testing::RealParts().runner->Run(argv, platform::RunOptions{std::chrono::minutes(2)});
  if (!r.ok() || !r->Succeeded()) return std::nullopt;
  return r->out;
}

// The names of the profile files in `dir`, sorted.
std::vector<std::string> profilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".pprof") names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SelfProfileE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    testing::BuildSampleHome(home());
  }
  static void TearDownTestSuite() { delete dir_; }

  static fs::path home() { return dir_->path() / "home"; }

  static testing::TempDir* dir_;
};

testing::TempDir* SelfProfileE2ETest::dir_ = nullptr;

TEST_F(SelfProfileE2ETest, DownloadLeavesAProfileForTheCommandAndForEachCollector) {
  // The collectors of -o conf,logs without a running runtime, in the order they run.
  const std::vector<std::string> kCollectors = {"ExtractConfFolder", "ExtractLogsFolder", "SaveVornProcess",
                                                "OSInfo"};
  for (std::string mode : {"", "xyz", "cpu", "mem"}) {
    SCOPED_TRACE("--prof '" + mode + "'");
    testing::TempDir cwd;
    Outcome o = gleaner(cwd.path(), {"--script", "-d", "--prof", mode, "download", "--vornhome",
                                     home().string(), "-o", "conf,logs"});
    ASSERT_EQ(o.exit_code, 0) << o.err;

    std::vector<std::string> expected;
    if (mode == "cpu" || mode == "mem") {
      expected.push_back(mode + ".pprof");
      for (const std::string& c : kCollectors) expected.push_back(mode + c + ".pprof");
      std::sort(expected.begin(), expected.end());
    } else {
      EXPECT_FALSE(strings::Contains(o.err, "profile:")) << o.err;
    }
    EXPECT_EQ(profilesIn(cwd.path()), expected) << o.err;
    if (expected.empty()) continue;

    const std::string folder = fs::canonical(cwd.path()).string();
    if (!testing::kProfilers) {
      EXPECT_EQ(strings::Split(o.err, kNotAvailable).size(), expected.size() + 1) << o.err;
      continue;
    }
    if (mode == "cpu") {
      // The command's profile runs until the first collector stops it; that collector's own
      // profile could not start. Every later collector has a profile of its own.
      EXPECT_EQ(fs::file_size(cwd.path() / "cpuExtractConfFolder.pprof"), 0u);
      EXPECT_EQ(strings::Split(o.err, "profile: starting cpu prof cpu profiling already in use").size(), 2u)
          << o.err;
      for (const std::string& name : expected) {
        if (name == "cpuExtractConfFolder.pprof") continue;
        EXPECT_GT(fs::file_size(cwd.path() / name), 0u) << name;
        EXPECT_TRUE(pprofText(cwd.path() / name)) << name;
      }
      EXPECT_TRUE(strings::Contains(o.err, "profile: cpu profiling disabled, " + folder + "/cpu.pprof"));
    } else {
      EXPECT_TRUE(strings::Contains(
          o.err, "profile: memory profiling enabled (rate 524288), " + folder + "/memOSInfo.pprof"))
          << o.err;
      for (const std::string& name : expected) {
        std::string profile = testing::ReadFile(cwd.path() / name);
        EXPECT_TRUE(strings::StartsWith(profile, "heap profile:")) << name << ":\n" << profile;
        EXPECT_TRUE(strings::Contains(profile, "@ heap_v2/524288")) << name;
        EXPECT_TRUE(pprofText(cwd.path() / name)) << name;
      }
      EXPECT_EQ(strings::Split(o.err, "TotalAlloc").size(), 2 * expected.size() + 1) << o.err;
    }
  }
  if (!testing::kProfilers) GTEST_SKIP() << testing::kNoProfilers;
}

TEST_F(SelfProfileE2ETest, CpuProfileOfALongerCollectorNamesOurFunctions) {
  if (!testing::kProfilers) GTEST_SKIP() << testing::kNoProfilers;
  // The file listing hashes every file: a large (sparse) one keeps it busy for a while.
  testing::TempDir dir;
  const fs::path big_home = dir.path() / "home";
  testing::BuildSampleHome(big_home);
  std::ofstream(big_home / "lib/ballast.bin").close();
  fs::resize_file(big_home / "lib/ballast.bin", size_t{192} << 20);
  const fs::path cwd = dir.path() / "work";
  fs::create_directories(cwd);

  Outcome o = gleaner(
      cwd, {"--script", "--prof", "cpu", "download", "--vornhome", big_home.string(), "-o", "diskusage"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(fs::file_size(cwd / "cpuTreeListing.pprof"), 0u);
  std::optional<std::string> text = pprofText(cwd / "cpuFilesListing.pprof", true);
  ASSERT_TRUE(text);
  EXPECT_TRUE(strings::Contains(*text, "Total: ")) << *text;
  EXPECT_TRUE(strings::Contains(*text, "gleaner::collectors::FilesListing")) << *text;
  EXPECT_TRUE(strings::Contains(*text, "gleaner::collection::invokeCollector")) << *text;
  EXPECT_TRUE(pprofText(cwd / "cpu.pprof"));
}

TEST_F(SelfProfileE2ETest, ProfileCommandIsProfiledAsAWhole) {
  // A report-only run on a profile folder without snapshots: no report, and a failure that the
  // command returns, so that its profile is still written.
  testing::TempDir dir;
  const fs::path folder = dir.path() / "prof_20250101T000000_pid1";
  fs::create_directories(folder);
  std::ofstream(folder / "snapshots.txt").close();
  for (std::string mode : {"cpu", "mem"}) {
    SCOPED_TRACE(mode);
    const fs::path cwd = dir.path() / mode;
    fs::create_directories(cwd);
    Outcome o = gleaner(cwd, {"--script", "-d", "--prof", mode, "profile", "--path", folder.string()});
    ASSERT_EQ(o.exit_code, 1) << o.err;
    EXPECT_TRUE(strings::Contains(o.err, "No report: it needs at least two samples")) << o.err;
    EXPECT_EQ(profilesIn(cwd), std::vector<std::string>{mode + ".pprof"});
    if (!testing::kProfilers) {
      EXPECT_TRUE(strings::Contains(o.err, kNotAvailable)) << o.err;
      continue;
    }
    const std::string what = mode == "cpu" ? "cpu" : "memory";
    EXPECT_TRUE(strings::Contains(o.err, "profile: " + what + " profiling disabled, " +
                                             fs::canonical(cwd).string() + "/" + mode + ".pprof"))
        << o.err;
    EXPECT_TRUE(pprofText(cwd / (mode + ".pprof")));
  }
  if (!testing::kProfilers) GTEST_SKIP() << testing::kNoProfilers;
}

TEST_F(SelfProfileE2ETest, AFolderWhereTheProfileCannotBeCreatedEndsTheProgram) {
  testing::TempDir dir;
  testing::OpenToAll(dir.path());
  const fs::path ro = dir.path() / "read-only";
  fs::create_directories(ro);
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string folder = fs::canonical(ro).string();
  struct Case {
    std::string mode;
    std::string message;
  };
  const Case kCases[] = {
      {"cpu", "profile: could not create cpu profile \"" + folder + "/cpu.pprof\": open " + folder +
                  "/cpu.pprof: Permission denied"},
      {"mem", "profile: could not create memory profile \"" + folder + "/mem.pprof\": open " + folder +
                  "/mem.pprof: Permission denied"},
  };
  for (const Case& c : kCases) {
    // The account must be one that permission bits stop: as root the program runs as nobody.
    EXPECT_TRUE(testing::RunUnprivileged([&] {
      Outcome o = gleaner(ro, {"--script", "--prof", c.mode, "download", "--vornhome", home().string()});
      EXPECT_EQ(o.exit_code, 1) << o.err;
      EXPECT_TRUE(strings::Contains(o.err, "FATA")) << o.err;
      EXPECT_TRUE(strings::Contains(o.err, c.message)) << o.err;
    })) << c.mode;
    EXPECT_TRUE(fs::is_empty(ro)) << c.mode;
  }
}

// Ctrl-C at the interactive command's first question ends it quietly; the profile of the run is
// written as the command returns.
TEST_F(SelfProfileE2ETest, InteractiveRunWritesItsProfileAfterAnInterrupt) {
  struct Case {
    std::string mode;
    std::string activated;
  };
  const Case kCases[] = {
      {"cpu", "CPU profile activated."},
      {"mem", "Memory profile activated."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    testing::TempDir cwd;
    const std::string profile = fs::canonical(cwd.path()).string() + "/" + c.mode + ".pprof";
    testing::PtySession session;
    ASSERT_TRUE(session.Start({GLEANER_BINARY, "--script", "-d", "--prof", c.mode, "interactive"},
                              {"VORN_HOME=", kSampling}, cwd.str(), 80, 24));
    ASSERT_TRUE(session.WaitFor(c.activated)) << session.PlainOutput();
    ASSERT_TRUE(session.WaitFor("Vorn Runtime? [use arrows and enter to select]")) << session.PlainOutput();
    session.Send("\x03");
    EXPECT_EQ(session.WaitExit(), 130) << session.PlainOutput();
    const std::string out = session.PlainOutput();
    EXPECT_FALSE(strings::Contains(out, "FATA")) << out;
    EXPECT_EQ(profilesIn(cwd.path()), std::vector<std::string>{c.mode + ".pprof"});
    if (!testing::kProfilers) {
      EXPECT_TRUE(strings::Contains(out, kNotAvailable)) << out;
      continue;
    }
    const std::string what = c.mode == "cpu" ? "cpu" : "memory";
    EXPECT_TRUE(strings::Contains(out, "profile: " + what + " profiling disabled, " + profile)) << out;
    EXPECT_TRUE(pprofText(profile)) << c.mode;
  }
  if (!testing::kProfilers) GTEST_SKIP() << testing::kNoProfilers;
}

// The flag alone gives a heap profile with samples: without TCMALLOC_SAMPLE_PARAMETER the program
// starts itself again with it (before its banner), at one sample per 512 KiB, and per 4096 bytes
// for the interactive command. A value that is set is kept.
TEST_F(SelfProfileE2ETest, MemoryModeSetsTheHeapSamplingItself) {
  if (!testing::kProfilers) GTEST_SKIP() << testing::kNoProfilers;
  struct Case {
    std::string sampling;  // the environment's TCMALLOC_SAMPLE_PARAMETER; empty: unset
    std::string rate;
  };
  const Case kCases[] = {{"", "524288"}, {"65536", "65536"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE("TCMALLOC_SAMPLE_PARAMETER '" + c.sampling + "'");
    testing::TempDir cwd;
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "TCMALLOC_SAMPLE_PARAMETER"};
    if (!c.sampling.empty()) argv.push_back("TCMALLOC_SAMPLE_PARAMETER=" + c.sampling);
    argv.insert(argv.end(), {GLEANER_BINARY, "--script", "-d", "--prof", "mem", "download", "--vornhome",
                             home().string(), "-o", "conf", "-w", cwd.str()});
    platform::RunOptions options;
    options.timeout = std::chrono::minutes(2);
    options.working_dir = cwd.str();
    auto r = testing::RealParts().runner->Run(argv, options);
    ASSERT_TRUE(r.ok()) << r.status().message();
    ASSERT_EQ(r->exit_code, 0) << r->err;
    EXPECT_EQ(strings::Split(r->out, "collector\n").size(), 2u) << "one banner:\n" << r->out;
    EXPECT_TRUE(strings::Contains(r->err, "profile: memory profiling enabled (rate " + c.rate + ")"))
        << r->err;
    std::string profile = testing::ReadFile(cwd.path() / "mem.pprof");
    EXPECT_TRUE(strings::Contains(profile, "@ heap_v2/" + c.rate)) << profile;
    EXPECT_TRUE(pprofText(cwd.path() / "mem.pprof"));
    EXPECT_EQ(static_cast<unsigned>(fs::status(cwd.path() / "mem.pprof").permissions()), 0600u);
  }

  // The interactive command samples finer; the rate is logged before the first question.
  testing::TempDir cwd;
  testing::PtySession session;
  ASSERT_TRUE(session.Start({GLEANER_BINARY, "--script", "-d", "--prof", "mem", "interactive"},
                            {"VORN_HOME=", "TCMALLOC_SAMPLE_PARAMETER="}, cwd.str(), 80, 24));
  ASSERT_TRUE(session.WaitFor("profile: memory profiling enabled (rate 4096)")) << session.PlainOutput();
  ASSERT_TRUE(session.WaitFor("Vorn Runtime? [use arrows and enter to select]")) << session.PlainOutput();
  session.Send("\x03");
  EXPECT_EQ(session.WaitExit(), 130) << session.PlainOutput();
}

}  // namespace
}  // namespace gleaner::selfprofile
