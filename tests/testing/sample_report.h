// Profile reports made in memory for tests of what reads a finished report (busiest threads, lock
// history, flame graph data): samples one second apart from 2024-03-01 09:00:00, each a list of
// threads with their frames, lock lines and CPU shares.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "profiler/profile_report.h"

namespace gleaner::testing {

struct SampleThread {
  std::string name;
  int64_t id = 0;  // the operating-system thread id; the TID is derived from it
  std::string state = "RUNNABLE";
  std::vector<std::string> frames;           // top first, without "\tat "
  std::optional<double> share;               // absent: the sample has no share for the thread
  std::vector<std::string> lock_lines = {};  // without the tab, placed after the top frame
};

using Sample = std::vector<SampleThread>;

// The report of `samples` for runtime version `version`, folder "/tmp/prof_20240301T090000_pid4711".
// `totals` are the samples' totals (the process's CPU in percent of one core), by position; a
// sample without one has 0.
std::shared_ptr<profiler::ProfileReport> MakeReport(const std::vector<Sample>& samples,
                                                    const std::string& version = "4.3.0",
                                                    const std::vector<double>& totals = {});

// The time of sample `i` (from 0).
profiler::SampleTime SampleTimeOf(size_t i);

}  // namespace gleaner::testing
