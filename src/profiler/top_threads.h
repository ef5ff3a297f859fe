// The busiest threads: the threads of one CPU snapshot, or of a whole profile, that used the most
// CPU, with the application, flow and pool their names give and the frame they were running, and
// the aligned console table that shows them. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profiler/profile_report.h"
#include "threaddump/java_thread_dump.h"
#include "threaddump/lock_graph.h"

namespace gleaner::profiler {

struct BusyThread {
  // CPU in percent of one core, as top shows it: the share times the process's CPU in its sample
  // (the snapshot's total), divided by 100. For a profile the average over all its samples.
  double cpu = 0;
  // Share in percent of the CPU time all dumped threads used; for a profile the average over all
  // its samples.
  double share = 0;
  int64_t samples = 0;  // samples in which the thread was seen (a profile); 0 for one snapshot
  std::string state;
  std::string name;
  std::string app;
  std::string flow;
  std::string pool;
  std::string top_frame;  // the stack's first frame without "at "; empty for a thread without frames

  bool operator==(const BusyThread&) const = default;
};

inline constexpr size_t kBusiestCount = 10;

// The threads of `dump` with a CPU share above zero in `shares` (by ThreadID), busiest first (by
// CPU, then share, then name), at most `count`; `total_cpu` is the snapshot's total, the process's
// CPU in percent of one core. Names are classified by the rules of `vorn_version`
// (parseThreadName).
std::vector<BusyThread> BusiestInSnapshot(const threaddump::JavaThreadDump& dump,
                                          const threaddump::CpuShares& shares, double total_cpu,
                                          std::string_view vorn_version, size_t count = kBusiestCount);

// The threads of a profile with an average share above zero, busiest first, at most `count`. A
// thread is known by its ThreadID and name across samples; its CPU and share are averaged over
// every sample of the profile (0 where it was not seen, so the shares of all threads add up as a
// sample's do), its state is the one it was in most often (the latest of equals), and its top
// frame is the one of the sample where its share was highest.
std::vector<BusyThread> BusiestInProfile(const ProfileReport& report, size_t count = kBusiestCount);

// What the two figures of the table are: the line below it (two lines, split at "; ", on a
// terminal narrower than it).
inline constexpr std::string_view kBusiestFiguresNote =
    "CPU % of one core, as top counts it; Share % of the CPU time all threads used";

// The table: a header line, one line per thread and kBusiestFiguresNote; columns "CPU %", "Share %",
// "Samples" (with `with_samples`), "State", "Thread", "App", "Flow", "Pool", "Top frame", aligned, empty
// values as
// "-", every outside text made printable. With a terminal `width` each line fits it (one column
// stays free at the edge): first the sample count, then the state are left out; then the columns
// are cut, the thread name keeping the most room: a runtime thread name loses its "[VornRuntime]."
// prefix and keeps its start (20 characters at least), a frame loses its source location and
// keeps its end (16 at least), application, flow and pool keep their start (12 at least); when
// that is not enough the frame is left out. A terminal too narrow even then gets lines at those
// least widths. Without a width (a pipe or a file), or with a width of 0 or less (a terminal that
// does not tell), nothing is cut. No threads: "No thread used measurable CPU time.".
std::string FormatBusiestThreads(const std::vector<BusyThread>& threads, bool with_samples,
                                 std::optional<int> width);

}  // namespace gleaner::profiler
