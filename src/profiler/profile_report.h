// The report model of a profile: every indexed CPU snapshot parsed and ordered by time, with
// counters by application, flow, pool and thread state, blocked threads, stacks by fingerprint
// and the problems of every dump. Built once by Profiler::BuildReport (report_builder.cc); after
// that it is only read, so concurrent readers are safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/status.h"
#include "profiler/profiler_config.h"
#include "threaddump/java_thread_dump.h"
#include "threaddump/shared_threads.h"

namespace gleaner::profiler {

// Sample times keep the wall-clock reading of the capturing machine's local time and carry the
// UTC designation (the index's local_time read as UTC).
using SampleTime = std::chrono::system_clock::time_point;

// A dumped thread as the report keeps it. Threads that are identical in several samples (an idle
// thread keeps its name, state and stack for hours) share one record, so a long profile costs
// memory for what changes, not for every sample.
using ThreadRef = threaddump::SharedThread;

// A lock chain or deadlock that held through consecutive samples of a profile.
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

// One parsed CPU snapshot.
struct cpuSnapshot {
  SampleTime Timestamp;
  double TotalCPU = 0;                     // from the "PID " line: the process's CPU in percent of one core
  std::map<int64_t, double> CPUPerThread;  // ThreadID -> share in percent (lines with a value)
  std::map<int64_t, ThreadRef> ThreadPerThreadID;  // every dumped thread by ThreadID
  // The dump text of the "Thread Dump:" section. Released once the dump is parsed: the report
  // keeps the parsed threads, and a long profile would otherwise hold every dump twice.
  std::string threadDumpString;
  std::vector<std::string> Problems;  // the dump's problems
  int64_t TotalThreads = 0;           // the dump's thread count
};

// Which runtime a profile is about, as the profile folder's facts files tell it: the runtime's
// ("vorn" line of the index) and the machine's ("os" line). A text is empty where they say nothing
// (a profile folder made before they told it, or without the file).
struct RuntimeFacts {
  std::string pid;           // "process_id"
  std::string host;          // the machine's name: "hostname" of the machine's file
  std::string home;          // "vorn_home"
  std::string version;       // "vorn_version"
  std::string java_version;  // "java_version"

  // The facts in one line: "Runtime pid 4711 | host srv01 | home /opt/vorn | version 4.4.0 |
  // Java 17.0.15", leaving out what is not known; empty when nothing is.
  std::string Summary() const;
  bool operator==(const RuntimeFacts&) const = default;
};

struct ProfileReport {
  std::shared_ptr<const ProfilerConfig> Config;
  std::string VornVersion;  // from the "vorn" facts file; decides the thread-name rules
  RuntimeFacts Runtime;
  std::string ProfileFolder;
  std::string SnapshotFullpath;                  // the index
  std::vector<std::string> ProblemsIdentified;   // problems of all samples, in sample order
  std::map<std::string, int64_t> SummaryCounts;  // counters by label
  int64_t TotalSamples = 0;
  std::vector<SampleTime> SamplesTimestamps;  // ascending
  std::chrono::nanoseconds TotalDuration{0};
  SampleTime FromTime;
  SampleTime ToTime;
  std::map<SampleTime, cpuSnapshot> SnapshotByTimestamp;
  std::map<SampleTime, double> CPUByTimestamp;
  std::map<std::string, double> SamplesByThread;                    // not filled by this build
  std::map<std::string, int64_t> BlockedThreads;                    // TID -> samples in which it was BLOCKED
  std::map<std::string, int64_t> BlockedStackHashes;                // StackHash[:10] -> blocked samples
  std::map<std::string, std::vector<std::string>> StackHashesByID;  // StackHash[:10] -> stack lines
  std::string aggregatedCSVpath;
  bool hasCPUByThread = false;
  std::vector<RecurringLockChain> LockChains;  // RecurringLockChains of the finished report

  // Writes "consolidated_data.csv" into ProfileFolder: a header and one row per thread of every
  // sample, samples in time order. Returns the file's path, or the error that ends the command
  // (logged first at error level as "Could create csv file {}, {}" when the file cannot be made).
  Result<std::string> SaveToCSV() const;
};

// Summary counter labels.
inline constexpr const char* kCountSamples = "Total samples / thread dumps";
inline constexpr const char* kCountThreads = "Total threads analyzed";
inline constexpr const char* kCountByApp = "Count by app: ";
inline constexpr const char* kCountByFlow = "Count by flow: ";
inline constexpr const char* kCountByPool = "Count by pool: ";
inline constexpr const char* kCountByStatus = "Count by status: ";

// Parses a CPU snapshot file (without its Timestamp), sharing its threads with the other snapshots
// read through `memo`. Errors: the file cannot be opened or is no regular file (a link, FIFO, folder or
// device counts as missing); it is larger than threaddump::kSnapshotMaxBytes (kind kTooLarge,
// not read); it holds more threads than `max_threads` allows (kind kTooLarge, counted before the
// dump is parsed: "snapshot <path> holds <n> threads, more than the <limit> a snapshot may hold
// (<setting> sets this bound, 0 for none)"); its dump does not parse ("couldn't find a valid java
// jstack output", after a debug record of the dump).
Result<cpuSnapshot> parseCPUSnapshot(const std::string& path, threaddump::ThreadMemo& memo,
                                     const settings::CountBound& max_threads);

// What a runtime facts file ("key=value" lines) says: the runtime version ("vorn_version=" line),
// its process id, home and Java version; each empty when the file has no such line (the first of
// equal lines counts). Lines longer than 64 KiB are passed over with a warning. Error: the file
// cannot be opened or is no regular file.
struct vornProcessSnapshot {
  std::string VornVersion;
  std::string Pid;
  std::string VornHome;
  std::string JavaVersion;
};
Result<vornProcessSnapshot> parseVornProcessSnapshot(const std::string& path);

}  // namespace gleaner::profiler
