// Black-box tests of the flight recording that `gleaner profile` makes beside its snapshots, against
// the sample runtime (JDK 17) in its busy mode: the recording is taken into the profile folder and
// reads, the JVM keeps no recording of the tool running afterwards, a runtime of another account
// writes it through a lent folder, --no-jfr and a JVM without a flight recorder give the snapshot
// profile alone, and a recording is summed up again from its folder or on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "profiler/recording_summary.h"
#include "testing/pdf_tools.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_account.h"

namespace gleaner::cli {
namespace {

namespace fs = std::filesystem;

platform::ProcessResult run(std::vector<std::string> argv, const std::string& cwd = "") {
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(180);
  options.working_dir = cwd;
  auto result = platform::NewPosixCommandRunner()->Run(argv, options);
  EXPECT_TRUE(result.ok()) << result.status().message();
  return result.ok() ? *result : platform::ProcessResult{};
}

platform::ProcessResult profile(const testing::SampleRuntime& rt, const fs::path& work,
                                std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {GLEANER_BINARY, "--script", "profile",    "-p", std::to_string(rt.pid()),
                                   "--count",      "2",        "--interval", "1",  "--no-apps",
                                   "--no-logs"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return run(argv, work.string());
}

std::string jcmd(const testing::SampleRuntime& rt, std::vector<std::string> args) {
  args.insert(args.begin(), {(fs::path(testing::SampleRuntime::JavaPath()).parent_path() / "jcmd").string(),
                             std::to_string(rt.pid())});
  return run(args).out;
}

fs::path profileFolder(const fs::path& work) {
  for (const auto& e : fs::directory_iterator(work))
    if (strings::StartsWith(e.path().filename().string(), "prof_")) return e.path();
  return {};
}

// The folder lent to the JVM for its recording, as the profile's log names it.
fs::path lentFolder(const std::string& log) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex(R"( started into (\S+/gleaner-jfr-\S+) )"))) return {};
  return m[1].str();
}

// The recording of a profile: in the folder, private, indexed, readable with the busy threads'
// method the hottest and their monitor's class the most contended; summed up on the console and on
// its page; and stopped in the JVM.
void expectRecording(const testing::SampleRuntime& rt, const fs::path& folder,
                     const platform::ProcessResult& r) {
  const fs::path recording = folder / "recording.jfr";
  struct stat st {};
  ASSERT_EQ(::lstat(recording.c_str(), &st), 0) << r.err;
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_TRUE(strings::Contains(testing::ReadFile(folder / "snapshots.txt"), "\njfr,recording.jfr,"));

  auto summary = profiler::SummariseRecording(recording.string());
  ASSERT_TRUE(summary.ok()) << summary.status().message();
  EXPECT_GT(summary->samples, 10u);
  ASSERT_FALSE(summary->methods.empty());
  EXPECT_EQ(summary->methods[0].method, "SampleRuntime.burn");
  // Two pairs of threads contend, one on a monitor and one on a ReentrantLock.
  std::set<std::string> locks;
  for (const auto& l : summary->locks) locks.insert(l.lock_class);
  EXPECT_TRUE(locks.count("SampleRuntime$Contended")) << r.out;
  EXPECT_TRUE(locks.count("java.util.concurrent.locks.ReentrantLock$NonfairSync")) << r.out;
  EXPECT_TRUE(strings::Contains(r.out, "The hottest methods of the flight recording (")) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n +\d+\.\d +\d+\.\d  SampleRuntime\.burn\n)")))
      << r.out;
  EXPECT_TRUE(strings::Contains(r.out, "  SampleRuntime$Contended\n")) << r.out;
  EXPECT_GE(testing::CheckPdf(folder / "11_flight_recorder.pdf"), 1);
  std::string page = testing::PdfText(folder / "11_flight_recorder.pdf");
  for (const char* part : {"Hottest methods by self samples", "SampleRuntime.burn", "Most contended locks",
                           "SampleRuntime$Contended", "Biggest allocation sites", "SampleRuntime$Allocation",
                           "Garbage collection pauses"}) {
    EXPECT_TRUE(strings::Contains(page, part)) << part << "\n" << page;
  }
  // Nothing of the tool is left running in the JVM, nor in its /tmp.
  EXPECT_FALSE(strings::Contains(jcmd(rt, {"JFR.check"}), "name=gleaner-"));
  const fs::path lent = lentFolder(r.err);
  EXPECT_FALSE(lent.empty()) << r.err;
  EXPECT_FALSE(fs::exists(lent)) << lent;
}

TEST(ProfileRecordingTest, RecordsBesideTheSnapshotsAndSumsUpAgain) {
  testing::TempDir dir;
  testing::BuildSampleHome(dir.path() / "vorn");
  testing::SampleRuntime rt(dir.path() / "vorn", {"-Dsample.busy=true"});
  ASSERT_TRUE(rt.Start()) << rt.error();
  // A recording left running by a tool that was killed (its pid is no longer running) is stopped.
  EXPECT_TRUE(strings::Contains(jcmd(rt, {"JFR.start", "name=gleaner-999999999-20260101T000000Z"}),
                                "Started recording"));
  fs::create_directories(dir.path() / "work");

  auto r = profile(rt, dir.path() / "work");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(strings::Contains(r.err, "Stopped the flight recording gleaner-999999999-20260101T000000Z"))
      << r.err;
  const fs::path folder = profileFolder(dir.path() / "work");
  expectRecording(rt, folder, r);

  // From the folder, the same highlights; from the recording alone, its page beside it.
  fs::remove(folder / "11_flight_recorder.pdf");
  auto again = run({GLEANER_BINARY, "--script", "profile", "--path", folder.string()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const std::string highlights = r.out.substr(r.out.find("\nThe hottest methods"));
  EXPECT_TRUE(strings::EndsWith(again.out, highlights)) << again.out;
  EXPECT_GE(testing::CheckPdf(folder / "11_flight_recorder.pdf"), 1);
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::copy_file(folder / "recording.jfr", elsewhere / "customer.jfr");
  auto alone = run({GLEANER_BINARY, "--script", "profile", "--path", (elsewhere / "customer.jfr").string()});
  ASSERT_EQ(alone.exit_code, 0) << alone.err;
  EXPECT_EQ(alone.out.substr(alone.out.find("\nThe hottest methods")), highlights);
  EXPECT_GE(testing::CheckPdf(elsewhere / "11_flight_recorder.pdf"), 1);
  // Something that is not a recording is said so.
  const fs::path bogus = dir.Write("bogus.jfr", "not a recording");
  auto refused = run({GLEANER_BINARY, "--script", "profile", "--path", bogus.string()});
  EXPECT_TRUE(strings::Contains(refused.err, "Can't read the flight recording")) << refused.err;

  // --no-jfr: the snapshots alone.
  fs::remove_all(dir.path() / "work");
  fs::create_directories(dir.path() / "work");
  auto without = profile(rt, dir.path() / "work", {"--no-jfr"});
  ASSERT_EQ(without.exit_code, 0) << without.err;
  EXPECT_FALSE(fs::exists(profileFolder(dir.path() / "work") / "recording.jfr"));
  EXPECT_FALSE(strings::Contains(without.out, "flight recording")) << without.out;
}

// Root profiles a runtime of another account: jcmd runs with its ids and the JVM writes the
// recording into a folder lent to it; a settings file is handed over as a copy.
TEST(ProfileRecordingTest, RecordsARuntimeOfAnotherAccount) {
  std::string why;
  auto account = testing::EnsureTestAccount(&why);
  if (!account) GTEST_SKIP() << "needs a second account: " << why;
  testing::TempDir home, work;
  testing::BuildSampleHome(home.path());
  testing::SampleRuntime rt(home.path(), {"-Dsample.busy=true"});
  rt.RunAs(account->uid, account->gid);
  ASSERT_TRUE(rt.Start()) << rt.error();
  // The JDK's own profile settings, as a file the runtime's account could not read in place.
  const fs::path jfc =
      work.Write("private/my settings.jfc",
                 testing::ReadFile(fs::path(testing::SampleRuntime::JavaPath()).parent_path() /
                                   "../lib/jfr/profile.jfc"));
  fs::permissions(jfc.parent_path(), fs::perms::owner_all);

  auto r = profile(rt, work.path(), {"--jfr-settings", jfc.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expectRecording(rt, profileFolder(work.path()), r);

  // A settings name that would reach the JVM's command line as more than a name is refused.
  auto odd = profile(rt, work.path(), {"--jfr-settings", "profile disk=false"});
  EXPECT_TRUE(strings::Contains(odd.err, "are neither a name nor a .jfc file")) << odd.err;
}

// A JVM without a flight recorder: one line says so, and the profile is the snapshot profile.
TEST(ProfileRecordingTest, AJvmWithoutFlightRecorderGivesTheSnapshotProfile) {
  testing::TempDir dir;
  testing::BuildSampleHome(dir.path() / "vorn");
  testing::SampleRuntime rt(dir.path() / "vorn", {"-XX:-FlightRecorder"});
  ASSERT_TRUE(rt.Start()) << rt.error();
  fs::create_directories(dir.path() / "work");
  auto r = profile(rt, dir.path() / "work");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> said;
  for (auto line : strings::Lines(r.err))
    if (strings::Contains(line, "No flight recording")) said.emplace_back(line);
  ASSERT_EQ(said.size(), 1u) << r.err;
  EXPECT_TRUE(strings::Contains(said[0], "flight recorder")) << said[0];
  EXPECT_FALSE(fs::exists(profileFolder(dir.path() / "work") / "recording.jfr"));
  EXPECT_TRUE(strings::Contains(r.out, "The busiest threads over 2 samples")) << r.out;
}

}  // namespace
}  // namespace gleaner::cli
