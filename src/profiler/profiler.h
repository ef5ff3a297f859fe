// The CPU profiler of one profile run: the capture loop that takes a CPU snapshot of the runtime
// at a fixed period until a count is reached or Ctrl-C is pressed, indexing the snapshots in
// "snapshots.txt"; the report built from them (report_builder.cc); and the copies of the
// applications and logs seen during the profile (profiler_apps.cc, profiler_logs.cc).
// A Profiler is used by one thread (the command's); Interrupt() may be called from any thread.
// Capture tasks run on worker threads that Run owns: when the loop ends, captures still running
// are stopped (their jstack killed, their measurement cut short) and joined before Run returns.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "collectors/cpu_sampler.h"
#include "discovery/vorn_process.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "profiler/profile_report.h"
#include "profiler/profiler_config.h"
#include "profiler/profiler_options.h"

namespace gleaner::profiler {

// The result of one capture, handed from its task to the loop.
struct profileSnapshot {
  std::string cpupath;                              // the stored snapshot file
  std::chrono::system_clock::time_point timestamp;  // the capture's start (the tick)
  std::string err;                                  // empty when the capture succeeded
};

// Composes one CPU snapshot of the runtime without writing it (collectors::ComposeCPUSnapshot);
// a stop asked through the token ends it early.
using SnapshotComposer =
    std::function<Result<collectors::CPUSnapshot>(const discovery::VornProcess&, std::stop_token)>;

// At most this many captures run at once; a tick that finds them all busy is a failed capture.
inline constexpr size_t kMaxOverlappingCaptures = 8;

// Replacements for the capture loop's outside world (tests). Empty members mean the real thing.
struct CaptureEnv {
  SnapshotComposer compose;                       // collectors::ComposeCPUSnapshot
  std::function<void(std::string_view)> console;  // standard output, flushed at once
  bool watch_interrupt = true;                    // turn Ctrl-C into an interrupt during Run
};

class Profiler {
 public:
  // A profiler that was not built by New: Run refuses it.
  Profiler() = default;

  // Builds a profiler for the profile folder `working_folder` and the runtime `vp` (absent in
  // report-only mode), with the configuration the options choose (profiler_options.h). `os` is
  // the way to the operating system (its clock times the loop); it must outlive the profiler.
  static Profiler New(const platform::Env& os, std::string working_folder,
                      std::optional<discovery::VornProcess> vp, const std::vector<ProfilerOption>& options,
                      CaptureEnv env = {});

  // Runs the capture loop until Ctrl-C (or Interrupt()), or, with a Count, until Count captures
  // were started and the results of all of them arrived; then returns the index path. Captures
  // still running at Ctrl-C are stopped and joined before Run returns: never indexed, and they
  // leave no file. Errors, for the command to end with: "CPU Profiler not initiated."; "can't
  // create file {}, {}" (the index); a period of zero or less ("capture interval must be at least
  // one second, got {}").
  Result<std::string> Run();

  // Ends a running capture loop at its next wait, as Ctrl-C does; at most one interrupt is
  // pending. Thread-safe; does nothing when no loop runs.
  void Interrupt();

  // Parses every indexed snapshot and builds the report (report_builder.cc). Returns null when
  // there are fewer than two snapshots (after a warning record); otherwise the report, which also
  // becomes report(). An index line that cannot be read ("Snapshot line hasn't 4 fields", "Can't
  // read time {}"), that names a snapshot already read or a file outside the folder, or whose file
  // cannot be read (missing, no regular file, larger than threaddump::kSnapshotMaxBytes, more
  // threads than GLEANER_REPORT_MAX_SNAPSHOT_THREADS, no thread dump) is passed over with a warning
  // (the first 10 of each kind, then a count), as are index lines longer than 64 KiB. Errors are the
  // conditions that end the command: the index cannot be opened or read, the snapshots hold more threads
  // together than GLEANER_REPORT_MAX_THREADS, the CSV cannot be written.
  Result<std::shared_ptr<const ProfileReport>> BuildReport();

  // Copies the runtime's applications seen in thread names during the profile into the profile
  // folder and indexes the copy. Returns the copied folder's path, or "" without a report.
  Result<std::string> CollectApps();
  // Copies the runtime's log files written since the first capture into <folder>/logs and
  // indexes the copy. Returns "logs", or "" without a report.
  Result<std::string> CollectLogs();

  bool initiated() const { return initiated_; }
  const std::string& working_folder() const { return workingFolder_; }
  const std::optional<discovery::VornProcess>& vorn_process() const { return vornProcess_; }
  int64_t current_count() const { return currentCount_; }
  const std::string& snapshot_path() const { return snapshotPath_; }
  const std::shared_ptr<const ProfilerConfig>& config() const { return Config_; }
  const std::shared_ptr<const ProfileReport>& report() const { return Report_; }

 private:
  struct RunState;
  // One capture: sample, store the snapshot under its time-stamped name, hand the result over.
  static void captureTask(RunState& run, std::chrono::system_clock::time_point start, std::stop_token stop);
  // Starts a capture at every tick from `first_tick` on and indexes each result in `index` until
  // the count is reached or Ctrl-C; then stops and joins the captures still running.
  void captureLoop(RunState& run, std::chrono::steady_clock::time_point first_tick, platform::File& index,
                   const std::string& index_path);

  std::string workingFolder_;
  bool initiated_ = false;
  std::optional<discovery::VornProcess> vornProcess_;
  int64_t currentCount_ = 0;
  std::string snapshotPath_;
  std::shared_ptr<const ProfileReport> Report_;
  std::shared_ptr<const ProfilerConfig> Config_;
  const platform::Env* os_ = nullptr;
  CaptureEnv env_;
  std::shared_ptr<RunState> run_;  // the state of the current or last Run
};

// The compact form of a duration: 5s, 1m30s, 2h0m0s, 1.5s, 250ms.
std::string compactDuration(std::chrono::nanoseconds d);

}  // namespace gleaner::profiler
