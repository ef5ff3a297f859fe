// The per-thread CPU sampler: one CPU snapshot of a running JVM, i.e. its `jstack -l` dump and the
// share of CPU time each dumped thread used over three seconds (from the per-thread run times of
// platform/cpu_times.h), composed into the text of the snapshot file (threaddump/cpu_snapshot.h).
// Composing and writing are separate steps: ComposeCPUSnapshot does the slow work (jstack, the
// three-second measurement) and may run on several threads at once, each on its own data;
// WriteCPUSnapshot only saves the text, so a caller can serialise writes (and a rename after
// them) under its own lock. The collector CPUInfo (collectors/cpu_info.h) is compose + write.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "collectors/java_runner.h"
#include "discovery/vorn_process.h"
#include "platform/clock.h"
#include "platform/cpu_times.h"
#include "platform/env.h"
#include "threaddump/cpu_snapshot.h"
#include "threaddump/java_thread_dump.h"

namespace gleaner::collectors {

// Time between the two per-thread readings, and the length of the process-wide measurement.
inline constexpr std::chrono::seconds kThreadSampleInterval{3};
inline constexpr std::chrono::seconds kProcessSampleInterval{1};

// Runs a JDK tool for a sampling: ExecuteJavaBinary in the tool, a fake in tests.
using JavaToolRunner = std::function<JavaRunOutput(const std::string& jdk_home, const std::string& tool,
                                                   const std::vector<std::string>& args)>;

// The outside world of a sampling: CPU times, clock and runner of `os`, and the stop token of
// the capture (a stop kills jstack and cuts the measurement short). `os` must outlive the
// sampling.
struct SamplerEnv {
  const platform::Env& os;
  std::stop_token stop = {};
  JavaToolRunner run_java = nullptr;  // empty: ExecuteJavaBinary with `os`
};

// The result of one sampling.
struct ByThreadCPU {
  std::string jstackOutput;  // standard output of jstack, as captured
  std::string topOutput;     // always empty in this build
  std::string psOutput;      // always empty in this build
  std::string procOutput;    // the run-time table ("Interval Time=3s" ...); empty when not measured
  std::vector<threaddump::VornThread> threads;    // sorted by descending share
  std::optional<threaddump::JavaThreadDump> jtd;  // absent when the dump did not parse
  // The process's CPU over the window of the per-thread readings, in percent of one core as top
  // shows it (400 for four busy cores); absent when it could not be read.
  std::optional<double> process_cpu;
};

// One reading: decimal thread id -> nanoseconds the thread has run, for every thread of
// sample.jtd (0 for a thread that cannot be read: it ended, or access is denied). Fails only when
// the sample holds no parsed dump.
Result<std::map<std::string, double>> getCPUTimes(const discovery::VornProcess& vp, const ByThreadCPU& sample,
                                                  const SamplerEnv& env);

// Two readings kThreadSampleInterval apart; returns decimal thread id -> share in percent of the
// run time all dumped threads used in between, and sets sample.procOutput to the run-time table.
// When no thread ran at all every share is 0.0. The process's own CPU time is read just before the
// first and just after the second per-thread reading, and its use over that window (in percent of
// one core) set as sample.process_cpu; left absent when either reading fails.
Result<std::map<std::string, double>> cpuUsage(const discovery::VornProcess& vp, ByThreadCPU& sample,
                                               const SamplerEnv& env);

// Runs `jstack -l <pid>` with the process's JavaSdkHome, parses it and measures the shares.
// Fills `out` as far as it got and returns the error of jstack or of the parse; a failed
// measurement is not an error (the threads then carry no value).
Status byThreadCPUUsage(const discovery::VornProcess& vp, ByThreadCPU& out, const SamplerEnv& env);

// CPU use of the whole process in percent over `interval` (100 per busy core).
Result<double> ProcessCPUPercent(int pid, std::chrono::nanoseconds interval, const SamplerEnv& env);

// A composed snapshot: the file text, and the sampler's error ("can't get cpu by thread, error
// {}", trimmed, of the kind of the sampling's error: kTimeout when jstack ran into its bound) when
// the per-thread sampling failed (the text then holds the process-wide total).
struct CPUSnapshot {
  std::string text;
  Status error;
};

// Samples the process and composes the snapshot text, writing nothing. The total line holds the
// process's CPU over the window of the per-thread readings (ByThreadCPU::process_cpu), in percent
// of one core; when that could not be read, a process-wide measurement of its own. Fails only when
// the process cannot be opened: "can't get process pid {}, {}".
Result<CPUSnapshot> ComposeCPUSnapshot(const discovery::VornProcess& vp, const SamplerEnv& env);

// "cpu_<pid>.txt".
std::string CPUSnapshotFileName(int32_t pid);

// Writes `text` as <dir>/cpu_<pid>.txt through saveToFile and returns that path, or the write
// error of saveToFile.
Result<std::string> WriteCPUSnapshot(const std::string& dir, int32_t pid, std::string_view text);

}  // namespace gleaner::collectors
