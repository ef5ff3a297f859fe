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

struct RecurringLockChain {
  bool deadlock = false;
  // Thread names: from the first waiter to the head, or the members of a deadlock in cycle order.
  std::vector<std::string> threads;
  std::string head_state;  // the head's state when last seen (chains only)
  double head_cpu = 0;     // the head's average CPU share over the samples the chain was seen in
  int64_t samples = 0;     // samples the chain was seen in
  // The longest run of consecutive samples holding the chain: its number of samples, its first and
  // last sample, and the time between them, the least time the chain is known to have lasted.
  int64_t run_samples = 0;
  SampleTime run_first;
  SampleTime run_last;
  std::chrono::nanoseconds longest{0};
};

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
