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
  SampleTime first;        // the first and the last of them
  SampleTime last;
  // The longest run of consecutive samples holding the chain, from the run's first sample to its
  // last: the least time the chain is known to have lasted.
  std::chrono::nanoseconds longest{0};
};

// The chains and deadlocks seen in at least `min_samples` samples: deadlocks first, then by samples
// seen and longest run, most first. A chain is the same from sample to sample when the same threads
// (by TID and name) wait for each other in the same order.
std::vector<RecurringLockChain> RecurringLockChains(const ProfileReport& report, int64_t min_samples = 2);

// The console lines for `chains` under the title "Lock chains seen in more than one sample:", or
// the single line "No lock chain was seen in more than one sample.". Thread names made printable.
std::string FormatRecurringLockChains(const std::vector<RecurringLockChain>& chains);

}  // namespace gleaner::profiler
