// Lock chains and deadlocks over a profile: the waits-for analysis (threaddump/lock_graph.h) of
// every sample, matched from sample to sample by the threads involved, with how long each lasted.
// Pure functions over a finished report; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "profiler/profile_report.h"

namespace gleaner::profiler {

// The chains and deadlocks that held through at least `min_run` consecutive samples: deadlocks
// first, then by the time they lasted and the samples they were seen in, most first. A chain is the
// same from sample to sample when the same threads (by TID and name) wait for each other in the
// same order.
std::vector<RecurringLockChain> RecurringLockChains(const ProfileReport& report, int64_t min_run = 2);

// The console lines for the first `shown` of `chains` under the title "Lock chains that held
// through consecutive samples:" (then "... and N more." when there are more), or the single line
// "No lock chain held through consecutive samples.". Thread names made printable.
std::string FormatRecurringLockChains(const std::vector<RecurringLockChain>& chains, size_t shown = 10);

}  // namespace gleaner::profiler
