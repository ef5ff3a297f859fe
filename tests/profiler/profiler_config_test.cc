/*
 * Tests for the profiler configuration: the built-in defaults, reading a JSON file over an
 * existing record, rejecting bad files, saving, and merging options into an effective
 * configuration. Read starts from whatever the record already holds, so each test begins from
 * DefaultConfig and checks which fields the file replaces. Keys match regardless of letter case,
 * and unknown keys are ignored. A null scalar or object keeps the current value, but a null
 * conditions list empties it. Save writes a tab-indented form that Read turns back into an equal
 * record, apart from intervalSecTime, which only Read and EffectiveConfig fill in.
 */
#include "profiler/profiler_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "profiler/profiler_options.h"
#include "testing/temp_dir.h"

namespace gleaner::profiler {
namespace {

using std::chrono::seconds;

// DefaultConfig leaves intervalSecTime at zero even though IntervalSec is 5. Conditions 3 to 13
// are "<Skip>" entries with MinDurationSecs -1. They sit between the specific patterns at 0 to 2
// and the catch-all at 14, so order decides which condition wins.
TEST(ProfilerConfigTest, DefaultsHoldTheFifteenConditions) {
  ProfilerConfig cfg = DefaultConfig();
  EXPECT_EQ(cfg.IntervalSec, 5);
  EXPECT_EQ(cfg.Count, 0);
  EXPECT_EQ(cfg.intervalSecTime.count(), 0);
  EXPECT_EQ(cfg.MotionLessAnalysis.MinimumCount, 2);
  const auto& c = cfg.MotionLessAnalysis.Conditions;
  ASSERT_EQ(c.size(), 15u);
  EXPECT_EQ(c[0].Title, "SE-13047 pattern");
  EXPECT_EQ(c[0].MinDurationSecs, 10);
  EXPECT_EQ(c[5].RegexString,
            "org.vorn.runtime.core.internal.management.stats.DefaultProcessingTimeWatcher\\$"
            "ProcessingTimeChecker.run");
  EXPECT_EQ(c[11].RegexString, "org.vorn.runtime.core.internal.policy.DefaultPolicyManage");
  // The catch-all uses a non-capturing alternation, so it matches any stack that mentions one of
  // the three words.
  EXPECT_EQ(c[14].RegexString, "(?:vorn|qpid|jms)");
  EXPECT_EQ(c[14].Title, "Generic motionless vorn thread");
  for (size_t i = 3; i <= 13; ++i) {
    EXPECT_EQ(c[i].Title, "<Skip>") << i;
    EXPECT_EQ(c[i].MinDurationSecs, -1) << i;
  }
}

// Each case reads onto a fresh default record, so keys the file leaves out keep their defaults.
// For example, "only count" gives interval 5, count 3 and 15 conditions. Read also derives
// intervalSecTime from IntervalSec, which the seconds(c.interval) check confirms for each case.
TEST(ProfilerConfigTest, ReadLaysTheFileOverTheRecord) {
  struct Case {
    const char* name;
    const char* json;
    int64_t interval;
    int64_t count;
    size_t conditions;
  } cases[] = {
      {"only count", R"({"count": 3})", 5, 3, 15},
      {"negative count", R"({"count": -5})", 5, -5, 15},
      {"letter case", R"({"Interval_Sec": 7, "COUNT": 2})", 7, 2, 15},
      {"exact key after folded key", R"({"COUNT": 2, "count": 4})", 5, 4, 15},
      {"unknown keys", R"({"other": 1, "interval_sec": 9})", 9, 0, 15},
      {"empty conditions", R"({"motionless_analysis": {"conditions": []}})", 5, 0, 0},
      {"null values keep", R"({"count": null, "motionless_analysis": null})", 5, 0, 15},
      {"null conditions empty the list", R"({"motionless_analysis": {"conditions": null}})", 5, 0, 0},
  };
  // One temporary folder serves every case. Each case writes its own JSON to config.json before
  // reading it.
  testing::TempDir dir;
  for (const auto& c : cases) {
    ProfilerConfig cfg = DefaultConfig();
    auto path = dir.Write("config.json", c.json);
    ASSERT_TRUE(cfg.Read(path.string()).ok()) << c.name;
    EXPECT_EQ(cfg.IntervalSec, c.interval) << c.name;
    EXPECT_EQ(cfg.intervalSecTime, seconds(c.interval)) << c.name;
    EXPECT_EQ(cfg.Count, c.count) << c.name;
    EXPECT_EQ(cfg.MotionLessAnalysis.Conditions.size(), c.conditions) << c.name;
  }
}

// A condition list is merged element by element onto the default at the same index. Element 0
// gives only a regex and keeps the default title and 10 s minimum. Element 1 gives a title (the
// key "Title" matches despite its case) and keeps the default regex. The thirteen empty objects
// leave indices 2 to 14 unchanged. The sixteenth element has no default behind it, so its unset
// fields come out empty and 0.
TEST(ProfilerConfigTest, ConditionsAreDecodedOntoTheDefaultsAtTheirPosition) {
  testing::TempDir dir;
  auto path = dir.Write("config.json", R"({"motionless_analysis": {"minimum_count": 4, "conditions": [
      {"regex": "foo\\.bar"},
      {"Title": "second", "min_duration_secs": 30},
      {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
      {"regex": "extra"}]}})");
  ProfilerConfig cfg = DefaultConfig();
  ASSERT_TRUE(cfg.Read(path.string()).ok());
  const auto& c = cfg.MotionLessAnalysis.Conditions;
  ASSERT_EQ(c.size(), 16u);
  EXPECT_EQ(cfg.MotionLessAnalysis.MinimumCount, 4);
  EXPECT_EQ(c[0], (MotionLessAnalysisCondition{"foo\\.bar", "SE-13047 pattern", 10}));
  EXPECT_EQ(c[1],
            (MotionLessAnalysisCondition{"org.apache.qpid.jms.JmsConnection.createSession", "second", 30}));
  EXPECT_EQ(c[14], DefaultConfig().MotionLessAnalysis.Conditions[14]);
  EXPECT_EQ(c[15], (MotionLessAnalysisCondition{"extra", "", 0}));
}

// Type mismatches fail: a string or fraction where an integer is expected, a number where text is
// expected, an object for the list, or a top-level array. An interval that overflows nanoseconds
// also fails. For example, -9223372037 s is about -9.223372037e18 ns, just below the int64 minimum
// of about -9.223372036854775808e18.
TEST(ProfilerConfigTest, ReadReportsBadFilesAndKeepsTheRecordUsable) {
  struct Case {
    const char* name;
    const char* json;
  } cases[] = {
      {"not json", "{count: 3"},
      {"text for a number", R"({"count": "3"})"},
      {"fraction for a number", R"({"interval_sec": 2.5})"},
      {"number for a text", R"({"motionless_analysis": {"conditions": [{"regex": 1}]}})"},
      {"conditions not a list", R"({"motionless_analysis": {"conditions": {}}})"},
      {"top level list", "[1]"},
      {"interval beyond the nanosecond range", R"({"interval_sec": 9223372036854775807})"},
      {"negative interval beyond the range", R"({"interval_sec": -9223372037})"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    ProfilerConfig cfg = DefaultConfig();
    auto path = dir.Write("bad.json", c.json);
    EXPECT_FALSE(cfg.Read(path.string()).ok()) << c.name;
  }
  ProfilerConfig cfg = DefaultConfig();
  // A missing file is an error whose message names the file.
  Status missing = cfg.Read((dir.path() / "missing.json").string());
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.message().find("missing.json"), std::string::npos);
}

// A symlink is followed to its regular target. The FIFO is rejected with "not a regular file", so
// Read never opens it for reading. The file of 12 bytes plus 5 MiB of spaces is rejected with a
// "more than" message.
TEST(ProfilerConfigTest, ReadFollowsALinkButRefusesAFifoAndAnOversizedFile) {
  testing::TempDir dir;
  auto real = dir.Write("real.json", R"({"count": 7})");
  std::filesystem::create_symlink(real, dir.path() / "link.json");
  ProfilerConfig cfg = DefaultConfig();
  ASSERT_TRUE(cfg.Read((dir.path() / "link.json").string()).ok());
  EXPECT_EQ(cfg.Count, 7);

  std::string fifo = (dir.path() / "fifo.json").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Status from_fifo = cfg.Read(fifo);  // returns at once: nothing waits for a writer
  ASSERT_FALSE(from_fifo.ok());
  EXPECT_NE(from_fifo.message().find("not a regular file"), std::string::npos);

  auto big = dir.Write("big.json", "{\"count\": 1}" + std::string(5 << 20, ' '));
  Status from_big = cfg.Read(big.string());
  ASSERT_FALSE(from_big.ok());
  EXPECT_NE(from_big.message().find("more than"), std::string::npos);
}

TEST(ProfilerConfigTest, SaveWritesTheStoredFormAndReadsBackEqual) {
  testing::TempDir dir;
  std::string path = (dir.path() / "config.json").string();
  ProfilerConfig saved = DefaultConfig();
  ASSERT_TRUE(saved.Save(path).ok());
  std::string text = testing::ReadFile(path);
  EXPECT_TRUE(
      text.starts_with("{\n\t\"interval_sec\": 5,\n\t\"count\": 0,\n\t\"motionless_analysis\": "
                       "{\n\t\t\"minimum_count\": 2,\n\t\t"));
  EXPECT_NE(
      text.find("\t\t\"conditions\": [\n\t\t\t{\n\t\t\t\t\"regex\": "
                "\"org.vorn.runtime.core.privileged.processor.MessageProcessors.processToApply\",\n"
                "\t\t\t\t\"title\": \"SE-13047 pattern\",\n\t\t\t\t\"min_duration_secs\": 10\n\t\t\t},\n"),
      std::string::npos);
  EXPECT_NE(text.find("\"title\": \"\\u003cSkip\\u003e\""), std::string::npos);
  EXPECT_NE(text.find("DefaultProcessingTimeWatcher\\\\$ProcessingTimeChecker.run"), std::string::npos);
  EXPECT_NE(text.find("AgentTesselManagementService\\\\$TesselCheckerTask.run"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\t\t]\n\t}\n}")) << text.substr(text.size() - 20);
  auto perms = std::filesystem::status(path).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  ProfilerConfig read = DefaultConfig();
  ASSERT_TRUE(read.Read(path).ok());
  read.intervalSecTime = saved.intervalSecTime;  // Read sets it; DefaultConfig leaves it at zero
  EXPECT_EQ(read, saved);

  ProfilerConfig with_ampersand = DefaultConfig();
  with_ampersand.MotionLessAnalysis.Conditions = {{"a&b", "x>y", 1}};
  EXPECT_NE(with_ampersand.ToJSON().find("\"a\\u0026b\""), std::string::npos);
  EXPECT_NE(with_ampersand.ToJSON().find("\"x\\u003ey\""), std::string::npos);
  // Saving into a folder that does not exist fails.
  EXPECT_FALSE(saved.Save((dir.path() / "no" / "such" / "config.json").string()).ok());
}

// EffectiveConfig applies the options in order. With none, the interval is 5 s and intervalSecTime
// is filled in. WithInterval(2500ms) keeps the exact duration but stores IntervalSec as 2. The
// later WithCount(7) overrides the earlier 4. WithProfileConfig(nullptr) keeps the defaults, and
// the snapshot path comes back through the index argument.
TEST(ProfilerOptionsTest, EffectiveConfiguration) {
  std::string index;
  auto plain = EffectiveConfig({}, &index);
  EXPECT_EQ(plain->IntervalSec, 5);
  EXPECT_EQ(plain->intervalSecTime, seconds(5));
  EXPECT_EQ(plain->Count, 0);
  EXPECT_EQ(index, "");

  auto flags =
      EffectiveConfig({WithInterval(std::chrono::milliseconds(2500)), WithCount(4),
                       WithSnapshotPath("a/snapshots.txt"), WithCount(7), WithProfileConfig(nullptr)},
                      &index);
  EXPECT_EQ(flags->IntervalSec, 2);
  EXPECT_EQ(flags->intervalSecTime, std::chrono::milliseconds(2500));
  EXPECT_EQ(flags->Count, 7);
  EXPECT_EQ(flags->MotionLessAnalysis, DefaultConfig().MotionLessAnalysis);
  EXPECT_EQ(index, "a/snapshots.txt");

  // Given an explicit configuration, EffectiveConfig returns that same object. Its IntervalSec
  // stays 9 even though WithInterval(10s) comes after it.
  auto explicit_cfg = std::make_shared<ProfilerConfig>(DefaultConfig());
  explicit_cfg->IntervalSec = 9;
  explicit_cfg->intervalSecTime = seconds(9);
  auto chosen =
      EffectiveConfig({WithProfileConfig(explicit_cfg), WithInterval(seconds(10)), WithCount(3)}, &index);
  EXPECT_EQ(chosen.get(), explicit_cfg.get());
  EXPECT_EQ(chosen->IntervalSec, 9);
}

}  // namespace
}  // namespace gleaner::profiler
