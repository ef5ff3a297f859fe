// The CPU profiler's configuration: capture period and count, and the ordered conditions of the
// motionless-thread analysis, with its built-in defaults and its JSON file "config.json".
// A configuration is a plain value; once built it is only read, so sharing it read-only between
// threads is safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace gleaner::profiler {

// One condition of the motionless analysis. The pattern is compiled by each analysis run, not
// here, so an invalid pattern is only noticed when a run needs it.
struct MotionLessAnalysisCondition {
  std::string RegexString;  // RE2, unanchored, searched in a thread's stack text
  std::string Title;
  // Reported once motionless strictly longer than this; negative: never reported (skip).
  int64_t MinDurationSecs = 0;

  bool operator==(const MotionLessAnalysisCondition&) const = default;
};

struct MotionLessAnalysis {
  int64_t MinimumCount = 0;  // stored and read with the file; the analysis does not use it
  std::vector<MotionLessAnalysisCondition> Conditions;

  bool operator==(const MotionLessAnalysis&) const = default;
};

struct ProfilerConfig {
  int64_t IntervalSec = 0;
  // The period as a duration; the capture loop uses only this field.
  std::chrono::nanoseconds intervalSecTime{0};
  int64_t Count = 0;  // 0 or less: capture until interrupted
  ::gleaner::profiler::MotionLessAnalysis MotionLessAnalysis;

  // Lays the JSON of the file at `path` over this record: keys present replace values (matched
  // also when they differ only in letter case), absent keys keep them, unknown keys are ignored;
  // the n-th object of "conditions" is decoded onto the n-th present condition. Then sets
  // intervalSecTime from IntervalSec. Returns the read or decoding error, or "json: interval_sec %d
  // is out of range" when the seconds do not fit in intervalSecTime.
  Status Read(const std::string& path);
  // Writes the record as indented JSON (tab per level, no final line feed), readable by the
  // tool's account alone (0600). Returns the write error.
  Status Save(const std::string& path) const;
  // The JSON text that Save writes.
  std::string ToJSON() const;

  bool operator==(const ProfilerConfig&) const = default;
};

// Interval 5 s, count 0, minimum count 2 and the fifteen default conditions. intervalSecTime is
// left at zero: whoever uses a configuration sets it.
ProfilerConfig DefaultConfig();

}  // namespace gleaner::profiler
