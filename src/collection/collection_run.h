// The collection run shared by the download and interactive commands: it maps each collection
// option to its collectors, invokes every collector at most once per run (run-once registry), skips
// the JVM collectors when the tool cannot act as the account that owns the process, logs each
// outcome, always saves the runtime's facts and the operating-system summary, and writes the run
// record "options.txt" and the bundle manifest "manifest.json" (manifest.h). A stop requested
// through the context's token (Ctrl-C) ends the collector that runs and starts no other.
// Runs on one thread; the registry itself is thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "collection/download_options.h"
#include "collection/manifest.h"
#include "collectors/collector.h"
#include "discovery/vorn_process.h"

namespace gleaner::collection {

// One collector of an option's row, and whether the owner test guards it.
struct CollectorStep {
  collectors::Collector collector;
  bool owner_test = false;
};

// The collectors of one option, in the order they run.
struct OptionCollectors {
  DownloadOption option;
  std::vector<CollectorStep> steps;
};

// The option-to-collector map, one row per catalogue option in catalogue order.
const std::vector<OptionCollectors>& OptionCollectorMap();
// The row of `option` (an empty row for kNone).
const OptionCollectors& CollectorsOf(DownloadOption option);
// The collectors that run after the options of every run: SaveVornProcess, then OSInfo.
const std::vector<collectors::Collector>& AlwaysRunCollectors();

// The set of collectors invoked in one run. Identities are package-qualified
// ("collectors.TakeThreadDump"). Thread-safe.
class RunOnceRegistry {
 public:
  void Clear();
  // Adds `identity`; false when it was already there.
  bool Add(const std::string& identity);
  // The identities in the order they were added.
  std::vector<std::string> Identities() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> identities_;
};

// Calls a collector; tests give one to run fakes in place of the real collectors.
using CollectorCall =
    std::function<Result<std::string>(const collectors::Collector&, const collectors::Context&,
                                      const discovery::VornProcess&, const std::string&)>;

// How a collection run is done besides its options.
struct RunSettings {
  std::string profiling_mode;             // the --prof value each collector runs under
  std::vector<std::string> command_line;  // the tool's, for the manifest (masked there)
  CollectorCall call;                     // empty: the real collectors
};

// One collection run's state: the collectors that ran, how a collector is called (the real call
// when `call` is empty), and the manifest being filled.
struct RunState {
  RunOnceRegistry ran;
  CollectorCall call;
  std::string profiling_mode;  // the --prof value each collector runs under
  Manifest manifest;
};

// Runs `collector` unless it already ran in this run (then logs "collector collectors.<name> already
// executed" at debug level and returns ""), and logs its outcome: "<name> done. <result>" (info),
// the text of a not-supported or skipped error (info), or "<name> error: <text>" (error) followed by
// the record as JSON (debug). A collector with a notice logs it at warning level first, and the
// manifest carries it when the collector is done. The tool profiles itself around the call in
// run.profiling_mode (the --prof value: "cpu" or "mem" into a file named after the collector;
// anything else: no profile). Each call adds its entry to run.manifest, with what it wrote into
// `work_dir`. Once the context's stop was requested no collector starts: its entry says
// "interrupted" and it stays out of the registry. Returns the collector's result text ("" on
// error).
std::string invokeCollector(RunState& run, const collectors::Context& ctx,
                            const collectors::Collector& collector, const std::string& work_dir,
                            const discovery::VornProcess& vp);

// The collection run: runs the collectors of each option in order (with the owner test and the
// known-issues summary), then SaveVornProcess and OSInfo, writes the run record and the manifest,
// logs the collectors' summary line (CollectorSummary: info level, warning level when some
// failed), and, when the "cpu" option wrote a snapshot, prints its busiest threads on standard
// output. Each collector runs under the tool's self-profiling in settings.profiling_mode (see
// invokeCollector). Collector failures are only logged and counted: the run always completes.
// After a stop (ctx.stop()) the collectors not yet run are listed as "interrupted" and the
// manifest says the run was. Returns the manifest as written.
Manifest extractInformation(const collectors::Context& ctx, const std::string& work_dir,
                            const discovery::VornProcess& vp, const std::vector<DownloadOption>& options,
                            const RunSettings& settings = {});

// Prints on standard output the busiest threads of the CPU snapshot at `path` (names classified by
// `vorn_version`), cut to the terminal's width when standard output is one. A snapshot that cannot
// be read or parsed is logged at warning level and nothing is printed.
void printBusiestThreads(const std::string& path, std::string_view vorn_version);

// Writes "options.txt" into `work_dir`: "GLEANER v<version>\n\nOPTIONS EXTRACTED:\n", then a newline
// and the bare name of each collector of the registry. A write failure is logged at debug level.
void writeRanCollectors(const RunOnceRegistry& ran, const std::string& work_dir);

}  // namespace gleaner::collection
