// The motionless-thread analysis: follows every thread across consecutive samples of a built
// report, measures how long its stack fingerprint has stayed the same, and reports the threads
// that a condition of the configuration selects (first deciding condition wins; skip conditions
// exclude). One analysis run belongs to one thread; it only reads the report.
#pragma once

#include <re2/re2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "profiler/profile_report.h"
#include "profiler/profiler_config.h"

namespace gleaner::profiler {

// One reported thread.
struct motionLessProblem {
  SampleTime fromTime;                    // estimated start of the motionless period
  SampleTime toTime;                      // latest sample in which the thread was found motionless
  MotionLessAnalysisCondition condition;  // the condition that reported it
  int64_t pid = 0;                        // the thread's ThreadID
  std::string threadName;
  std::vector<std::string> stack;
};

class motionLessAnalysis {
 public:
  motionLessAnalysis(std::shared_ptr<const ProfileReport> report,
                     std::vector<MotionLessAnalysisCondition> conditions);

  // Runs the analysis and fills problems(), sorted by pid descending and, for one pid, the later
  // fromTime first. Error, which ends the page that runs it: "can't compile regex {}, {}" (a
  // condition's pattern, compiled when a thread first reaches it). Each condition is matched once
  // per distinct stack the report keeps.
  Status analyze();

  // Checks one thread found motionless for `elapsed` at sample time `t` against the conditions
  // and adds or updates at most one problem. Error: "can't compile regex {}, {}".
  Status checkMotionlessProblem(const threaddump::JavaThread& thread, SampleTime t,
                                std::chrono::nanoseconds elapsed);

  const std::vector<motionLessProblem>& problems() const { return problemsFound_; }
  // The average spacing of samples: TotalDuration / TotalSamples.
  std::chrono::nanoseconds secsBetweenSample() const { return secsBetweenSample_; }

 private:
  // Whether a condition's pattern finds a non-empty match in a stack, once it has been looked at.
  enum class Verdict : uint8_t { kUnknown, kMatches, kNoMatch };
  using Verdicts = std::vector<Verdict>;  // per condition

  // checkMotionlessProblem with the verdicts already reached on this thread's stack, which it
  // completes as it looks at further conditions.
  Status check(const threaddump::JavaThread& thread, SampleTime t, std::chrono::nanoseconds elapsed,
               Verdicts& verdicts);

  std::shared_ptr<const ProfileReport> profileReport_;
  std::vector<MotionLessAnalysisCondition> conditions_;
  std::vector<std::unique_ptr<RE2>> compiled_;  // per condition, compiled on first use
  std::chrono::nanoseconds secsBetweenSample_{0};
  std::vector<motionLessProblem> problemsFound_;
};

}  // namespace gleaner::profiler
