#include "profiler/motionless_analysis.h"

#include <gtest/gtest.h>

namespace gleaner::profiler {
namespace {

using namespace std::chrono_literals;

struct SampleThread {
  int64_t id;
  std::string stack;  // one frame line; its text is also the fingerprint
};

// A report of samples `spacing` apart whose last sample lies `total` after the first (so the
// average spacing is total / samples), each sample holding the given threads.
std::shared_ptr<ProfileReport> report(const std::vector<std::vector<SampleThread>>& samples,
                                      std::chrono::seconds spacing, std::chrono::seconds total) {
  auto rep = std::make_shared<ProfileReport>();
  SampleTime start = std::chrono::sys_days{std::chrono::year{2021} / 6 / 1};
  for (size_t i = 0; i < samples.size(); ++i) {
    SampleTime t = start + spacing * static_cast<int>(i);
    rep->SamplesTimestamps.push_back(t);
    cpuSnapshot& snap = rep->SnapshotByTimestamp[t];
    for (const auto& st : samples[i]) {
      threaddump::JavaThread th;
      th.Name = "thread-" + std::to_string(st.id);
      th.ThreadID = st.id;
      th.Stack = {"\tat " + st.stack, "\t- locked <0x1>"};
      th.StackHash = st.stack;
      snap.ThreadPerThreadID[st.id] = std::make_shared<threaddump::JavaThread>(th);
    }
  }
  rep->TotalSamples = static_cast<int64_t>(samples.size());
  rep->FromTime = start;
  rep->TotalDuration = total;
  rep->ToTime = start + total;
  return rep;
}

SampleTime sampleTime(int n, std::chrono::seconds spacing) {  // n from 1
  return SampleTime(std::chrono::sys_days{std::chrono::year{2021} / 6 / 1}) + spacing * (n - 1);
}

const std::vector<MotionLessAnalysisCondition>& defaults() {
  static const auto conditions = DefaultConfig().MotionLessAnalysis.Conditions;
  return conditions;
}

const std::string kProcessToApply =
    "org.vorn.runtime.core.privileged.processor.MessageProcessors.processToApply(M.java:1)";
const std::string kScheduler = "org.vorn.service.scheduler.internal.RunnableFutureDecorator.run(R.java:1)";
const std::string kGeneric = "org.vorn.SomeThing.waitHere(S.java:1)";

// Ten samples, 5 s apart, 45 s in all: the average spacing is 4.5 s. The thread keeps `stack`
// for the first `same` samples and changes it in every later one.
std::vector<std::vector<SampleThread>> tenSamples(const std::string& stack, int same) {
  std::vector<std::vector<SampleThread>> samples;
  for (int i = 1; i <= 10; ++i)
    samples.push_back({{42, i <= same ? stack : stack + "#" + std::to_string(i)}});
  return samples;
}

TEST(MotionLessAnalysisTest, ReportsOnceLongerThanTheMinimum) {
  struct Case {
    int same;
    bool reported;
    int to_sample;
  } cases[] = {{3, false, 0}, {4, true, 4}, {5, true, 5}};
  for (const auto& c : cases) {
    motionLessAnalysis a(report(tenSamples(kProcessToApply, c.same), 5s, 45s), defaults());
    ASSERT_TRUE(a.analyze().ok());
    EXPECT_EQ(a.secsBetweenSample(), 4500ms);
    ASSERT_EQ(a.problems().size(), c.reported ? 1u : 0u) << c.same;
    if (!c.reported) continue;
    const auto& p = a.problems()[0];
    EXPECT_EQ(p.fromTime, sampleTime(4, 5s) - 13500ms) << c.same;
    EXPECT_EQ(p.toTime, sampleTime(c.to_sample, 5s)) << c.same;
    EXPECT_EQ(p.condition.Title, "SE-13047 pattern");
    EXPECT_EQ(p.pid, 42);
    EXPECT_EQ(p.threadName, "thread-42");
    EXPECT_EQ(p.stack, (std::vector<std::string>{"\tat " + kProcessToApply, "\t- locked <0x1>"}));
  }
}

TEST(MotionLessAnalysisTest, SkipConditionsAndConditionOrder) {
  // Matches a skip condition and the catch-all: never reported.
  motionLessAnalysis skipped(report(tenSamples(kScheduler, 10), 5s, 45s), defaults());
  ASSERT_TRUE(skipped.analyze().ok());
  EXPECT_TRUE(skipped.problems().empty());

  // Matches the first condition and a later skip condition: reported by the first.
  motionLessAnalysis first(report(tenSamples(kProcessToApply + "\n\tat " + kScheduler, 10), 5s, 45s),
                           defaults());
  ASSERT_TRUE(first.analyze().ok());
  ASSERT_EQ(first.problems().size(), 1u);
  EXPECT_EQ(first.problems()[0].condition.Title, "SE-13047 pattern");
  EXPECT_EQ(first.problems()[0].toTime, sampleTime(10, 5s));

  // Only the catch-all matches.
  motionLessAnalysis generic(report(tenSamples(kGeneric, 10), 5s, 45s), defaults());
  ASSERT_TRUE(generic.analyze().ok());
  ASSERT_EQ(generic.problems().size(), 1u);
  EXPECT_EQ(generic.problems()[0].condition.Title, "Generic motionless vorn thread");
}

TEST(MotionLessAnalysisTest, ExactlyTheMinimumIsNotEnough) {
  // Ten samples 50 s apart in all: 5 s average spacing; a run of three gives exactly 10 s.
  std::vector<MotionLessAnalysisCondition> conditions = {{"waitHere", "ten", 10}, {"waitHere", "five", 5}};
  auto samples = tenSamples(kGeneric, 3);
  motionLessAnalysis a(report(samples, 5s, 50s), conditions);
  ASSERT_TRUE(a.analyze().ok());
  ASSERT_EQ(a.problems().size(), 1u);
  EXPECT_EQ(a.problems()[0].condition.Title, "five");
  EXPECT_EQ(a.problems()[0].fromTime, sampleTime(3, 5s) - 10s);
}

TEST(MotionLessAnalysisTest, AGapStartsANewRun) {
  std::vector<MotionLessAnalysisCondition> conditions = {{"waitHere", "any", 0}};
  std::vector<std::vector<SampleThread>> samples = {{{42, kGeneric}}, {{42, kGeneric}}, {},
                                                    {{42, kGeneric}}, {{42, kGeneric}}, {{42, kGeneric}}};
  motionLessAnalysis a(report(samples, 5s, 30s), conditions);  // 5 s average spacing
  ASSERT_TRUE(a.analyze().ok());
  ASSERT_EQ(a.problems().size(), 1u);
  EXPECT_EQ(a.problems()[0].toTime, sampleTime(6, 5s));
  EXPECT_EQ(a.problems()[0].fromTime, sampleTime(6, 5s) - 10s);
}

TEST(MotionLessAnalysisTest, OneProblemPerThreadOrderedByThreadId) {
  std::vector<MotionLessAnalysisCondition> conditions = {{"waitHere", "any", 0}, {"other", "other", 0}};
  std::vector<std::vector<SampleThread>> samples;
  for (int i = 0; i < 8; ++i) {
    // Thread 7 changes from one motionless stack to another: still one problem, later toTime.
    samples.push_back(
        {{7, i < 4 ? kGeneric : "x.other(O.java:1)"}, {9, kGeneric}, {3, "moving" + std::to_string(i)}});
  }
  motionLessAnalysis a(report(samples, 5s, 40s), conditions);
  ASSERT_TRUE(a.analyze().ok());
  ASSERT_EQ(a.problems().size(), 2u);
  EXPECT_EQ(a.problems()[0].pid, 9);
  EXPECT_EQ(a.problems()[1].pid, 7);
  EXPECT_EQ(a.problems()[1].toTime, sampleTime(8, 5s));
  EXPECT_EQ(a.problems()[1].condition.Title, "any");
}

// The report keeps one thread object for a thread unchanged across samples, as the report builder
// does: a condition whose pattern matches but whose minimum is not reached yet still reports once
// the run grows long enough.
TEST(MotionLessAnalysisTest, OneThreadObjectAcrossSamples) {
  std::vector<MotionLessAnalysisCondition> conditions = {
      {"waitHere", "late", 12}, {"nothing", "x", 0}, {"waitHere", "never", 1000}};
  auto rep = report(tenSamples(kGeneric, 10), 5s, 50s);  // 5 s average spacing
  auto shared = rep->SnapshotByTimestamp.begin()->second.ThreadPerThreadID.at(42);
  for (auto& [t, snap] : rep->SnapshotByTimestamp) snap.ThreadPerThreadID[42] = shared;
  motionLessAnalysis a(rep, conditions);
  ASSERT_TRUE(a.analyze().ok());
  ASSERT_EQ(a.problems().size(), 1u);
  EXPECT_EQ(a.problems()[0].condition.Title, "late");
  EXPECT_EQ(a.problems()[0].fromTime, sampleTime(4, 5s) - 15s);
  EXPECT_EQ(a.problems()[0].toTime, sampleTime(10, 5s));
}

TEST(MotionLessAnalysisTest, NothingToReport) {
  std::vector<std::vector<SampleThread>> moving;
  for (int i = 0; i < 6; ++i) moving.push_back({{1, kGeneric + std::to_string(i % 2)}});
  motionLessAnalysis no_runs(report(moving, 5s, 30s), defaults());
  ASSERT_TRUE(no_runs.analyze().ok());
  EXPECT_TRUE(no_runs.problems().empty());

  motionLessAnalysis no_conditions(report(tenSamples(kGeneric, 10), 5s, 45s), {});
  ASSERT_TRUE(no_conditions.analyze().ok());
  EXPECT_TRUE(no_conditions.problems().empty());
}

TEST(MotionLessAnalysisTest, InvalidPatternFailsOnlyWhenNeeded) {
  std::vector<MotionLessAnalysisCondition> conditions = {{"waitHere", "any", 0}, {"(unclosed", "bad", 0}};
  std::vector<std::vector<SampleThread>> moving;
  for (int i = 0; i < 6; ++i) moving.push_back({{1, "m" + std::to_string(i)}});
  motionLessAnalysis unused(report(moving, 5s, 30s), conditions);
  EXPECT_TRUE(unused.analyze().ok());

  motionLessAnalysis used(report(tenSamples("x.Y.z(Y.java:1)", 10), 5s, 45s), conditions);
  Status s = used.analyze();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.message().starts_with("can't compile regex (unclosed, ")) << s.message();
}

TEST(MotionLessAnalysisTest, EmptyMatchesDoNotCount) {
  std::vector<MotionLessAnalysisCondition> conditions = {{"z*", "empty", 0}};
  motionLessAnalysis a(report(tenSamples(kGeneric, 10), 5s, 45s), conditions);
  ASSERT_TRUE(a.analyze().ok());
  EXPECT_TRUE(a.problems().empty());
}

// Stacks are bytes: a frame with a Latin-1 byte still matches a condition spanning it.
TEST(MotionLessAnalysisTest, StacksWithLatin1BytesMatch) {
  std::vector<MotionLessAnalysisCondition> conditions = {{"Some.*waitHere", "any", 0}};
  motionLessAnalysis a(report(tenSamples("org.vorn.Some\xe9Thing.waitHere(S.java:1)", 10), 5s, 45s),
                       conditions);
  ASSERT_TRUE(a.analyze().ok());
  ASSERT_EQ(a.problems().size(), 1u);
  EXPECT_EQ(a.problems()[0].condition.Title, "any");
}

}  // namespace
}  // namespace gleaner::profiler
