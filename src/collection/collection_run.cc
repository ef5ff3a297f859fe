/*
 * Runs a collection: each download option maps to a fixed row of collectors, and
 * extractInformation runs the rows in the order the options are given, then the always-run
 * collectors, then writes the run record and the manifest. invokeCollector is the one path each
 * collector takes: it honours a stop request, lets each collector run at most once per run through
 * a RunOnceRegistry keyed by "collectors.<name>", profiles it, and appends its timing, written
 * files, outcome and notice to the RunState's manifest. The result text of the CPU row is treated
 * as a snapshot file whose busiest threads are printed at the end.
 */
#include "collection/collection_run.h"

#include <cstdio>

#include "base/console_output.h"
#include "base/logger.h"
#include "base/version.h"
#include "collectors/agent.h"
#include "collectors/cpu_info.h"
#include "collectors/cpu_sampler.h"
#include "collectors/home_extraction.h"
#include "collectors/host_info.h"
#include "collectors/java_runner.h"
#include "collectors/jvm.h"
#include "collectors/known_issues.h"
#include "collectors/listings.h"
#include "collectors/platform_connectivity.h"
#include "discovery/runtime_launch.h"
#include "platform/clock.h"
#include "platform/terminal.h"
#include "profiler/top_threads.h"
#include "selfprofile/self_profile.h"
#include "threaddump/cpu_snapshot.h"
#include "threaddump/java_thread_dump.h"

namespace gleaner::collection {
namespace {

namespace c = collectors;
using Opt = DownloadOption;

// A collector named after its function: the name is the display name in logs and the run record.
#define COLLECTOR(fn) \
  c::Collector { #fn, c::fn }

// Prefix of every registry identity; writeRanCollectors strips exactly its length again.
constexpr std::string_view kPackage = "collectors.";

const std::vector<OptionCollectors>& buildMap() {
  // Built once on first call as a function-local static. A step with true is subject to the owner
  // test in runRow. A collector listed in several rows, such as GetAvailableFeatures or
  // SlashProcInfo, runs only in the first row reached, since the registry refuses it afterwards.
  static const std::vector<OptionCollectors> map{
      {Opt::kHeapDump,
       {{COLLECTOR(GetAvailableFeatures), true},
        {c::Collector{"TakeHeapDump", c::TakeHeapDump, c::kHeapDumpNotice}, true}}},
      {Opt::kThreadDump, {{COLLECTOR(GetAvailableFeatures), true}, {COLLECTOR(TakeThreadDump), true}}},
      {Opt::kPolicies, {{COLLECTOR(ExtractPoliciesFolder)}}},
      {Opt::kApps, {{COLLECTOR(ExtractAppsFolder)}, {COLLECTOR(ExtractDomainsFolder)}}},
      {Opt::kLogs, {{COLLECTOR(ExtractLogsFolder)}}},
      {Opt::kConf, {{COLLECTOR(ExtractConfFolder)}}},
      {Opt::kNetwork,
       {{COLLECTOR(NetworkConnections)}, {COLLECTOR(NetworkInterfaces)}, {COLLECTOR(NetworkAllConnections)}}},
      {Opt::kDotVorn, {{COLLECTOR(ExtractDotVornFolder)}}},
      {Opt::kCluster, {{COLLECTOR(ExtractClusterConfiguration)}}},
      {Opt::kDiskUsage, {{COLLECTOR(TreeListing)}, {COLLECTOR(FilesListing)}, {COLLECTOR(DiskUsage)}}},
      {Opt::kSysProps,
       {{COLLECTOR(GetAvailableFeatures)},
        {COLLECTOR(EnvironmentProperties)},
        {COLLECTOR(PerfCounterProperties), true},
        {COLLECTOR(JVMProperties), true}}},
      {Opt::kFd,
       {{COLLECTOR(LSOFListing)},
        {COLLECTOR(LSOFAllListing)},
        {COLLECTOR(ULimitListing)},
        {COLLECTOR(SlashProcInfo)}}},
      {Opt::kPlatformConns, {{COLLECTOR(CheckConnections)}, {COLLECTOR(CheckCertificateChain)}}},
      {Opt::kAgent, {{COLLECTOR(AgentInstallationDetails)}}},
      {Opt::kPlugins, {{COLLECTOR(ExtractPlugins)}}},
      {Opt::kNm, {{COLLECTOR(ExtractNMFolder)}}},
      {Opt::kOs, {{COLLECTOR(SlashProcInfo)}, {COLLECTOR(Sar)}}},
      {Opt::kCpu, {{COLLECTOR(CPUInfo)}}},
      {Opt::kMemory,
       {{COLLECTOR(GetAvailableFeatures), true},
        {COLLECTOR(JVMMemoryUsage), true},
        {COLLECTOR(JVMNativeMemory), true},
        {COLLECTOR(JcmdGCClassStats), true},
        {COLLECTOR(JcmdGCClassHistogram), true},
        {COLLECTOR(JcmdVMClassloaderStats), true}}},
      {Opt::kKnownIssues, {{COLLECTOR(KnownIssues)}}},
  };
  return map;
}

Result<std::string> callCollector(const RunState& run, const c::Collector& collector, const c::Context& ctx,
                                  const discovery::VornProcess& vp, const std::string& work_dir) {
  // When set, run.call replaces the direct call and receives the same arguments.
  if (run.call) return run.call(collector, ctx, vp, work_dir);
  return collector.run(ctx, vp, work_dir);
}

// Runs the row of `option`. The owner test guards the JVM collectors: attaching to a JVM needs the
// account that owns it, which root takes on for the JDK tools. Returns the result text of the
// row's last collector that ran.
std::string runRow(RunState& run, const c::Context& ctx, const std::string& work_dir,
                   const discovery::VornProcess& vp, const OptionCollectors& row) {
  // Computed once per row, whether or not any step needs it.
  const bool out_of_reach = !discovery::CanRunForRuntime(vp, ctx.env().system->CurrentIdentity());
  bool owner_reported = false;
  std::string result;
  for (const CollectorStep& step : row.steps) {
    // Owner-tested steps out of reach are skipped without a manifest entry, and the error is
    // logged once per row; the other steps of the row still run.
    if (step.owner_test && out_of_reach) {
      if (!owner_reported) {
        log::Error(
            "Java - Can't access java process with a different user than owner of the process '{}'. "
            "Current user '{}'",
            vp.Owner, vp.CurrentUser);
        owner_reported = true;
      }
      continue;
    }
    // Each step overwrites the result, so a later step that fails or already ran leaves it empty.
    result = invokeCollector(run, ctx, step.collector, work_dir, vp);
  }
  return result;
}

}  // namespace

const std::vector<OptionCollectors>& OptionCollectorMap() { return buildMap(); }

const OptionCollectors& CollectorsOf(DownloadOption option) {
  // An option without a row gets an empty kNone row, so runRow runs nothing for it.
  static const OptionCollectors kEmpty{DownloadOption::kNone, {}};
  for (const OptionCollectors& row : buildMap()) {
    if (row.option == option) return row;
  }
  return kEmpty;
}

const std::vector<c::Collector>& AlwaysRunCollectors() {
  static const std::vector<c::Collector> always{COLLECTOR(SaveVornProcess), COLLECTOR(OSInfo)};
  return always;
}

void RunOnceRegistry::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  identities_.clear();
}

// Linear search keeps insertion order, which options.txt reproduces; a repeated identity returns
// false and changes nothing.
bool RunOnceRegistry::Add(const std::string& identity) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::string& known : identities_) {
    if (known == identity) return false;
  }
  identities_.push_back(identity);
  return true;
}

std::vector<std::string> RunOnceRegistry::Identities() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy taken under the lock.
  return identities_;
}

namespace {

std::chrono::system_clock::time_point now(const c::Context& ctx) {
  // The environment's clock is used when one is set; otherwise the system clock.
  return ctx.env().clock ? ctx.env().clock->Now() : std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point monotonic(const c::Context& ctx) {
  return ctx.env().clock ? ctx.env().clock->Monotonic() : std::chrono::steady_clock::now();
}

bool inManifest(const Manifest& manifest, std::string_view name) {
  for (const CollectorRecord& r : manifest.collectors) {
    if (r.name == name) return true;
  }
  return false;
}

// The entry of a collector that no longer starts because the run was interrupted.
void recordNotStarted(RunState& run, const c::Collector& collector, const c::Context& ctx) {
  // A collector that already has an entry, whether it ran or was stopped earlier in another row,
  // gets no second one.
  if (inManifest(run.manifest, collector.name)) return;
  CollectorRecord record;
  record.name = collector.name;
  record.outcome = Outcome::kInterrupted;
  record.error = "not started: the run was interrupted";
  record.started = now(ctx);
  run.manifest.collectors.push_back(std::move(record));
}

void logOutcome(const c::Collector& collector, const Result<std::string>& result,
                const discovery::VornProcess& vp) {
  if (result.ok()) {
    log::Info("{} done. {}", collector.name, *result);
    return;
  }
  const Status& error = result.status();
  // Not-supported and skipped results are logged at info level with their message alone, without
  // the collector's name.
  if (error.Is(Status::Kind::kNotSupported) || error.Is(Status::Kind::kSkipped)) {
    log::Info("{}", error.message());
  } else {
    log::Error("{} error: {}", collector.name, error.message());
    log::Debug("vorn_process={}\n", vp.ToJSON());
  }
}

}  // namespace

std::string invokeCollector(RunState& run, const c::Context& ctx, const c::Collector& collector,
                            const std::string& work_dir, const discovery::VornProcess& vp) {
  const std::string identity = std::string(kPackage) + collector.name;
  // The stop check comes before the registry, so a collector that never started is neither marked
  // as run nor listed in options.txt.
  if (ctx.stop().stop_requested()) {
    recordNotStarted(run, collector, ctx);
    return "";
  }
  if (!run.ran.Add(identity)) {
    log::Debug("collector {} already executed", identity);
    return "";
  }
  if (!collector.notice.empty()) log::Warning("{}", collector.notice);
  CollectorRecord record;
  record.name = collector.name;
  record.started = now(ctx);
  const auto began = monotonic(ctx);
  // Listing the folder before and after the call lets Written attribute the new entries to this
  // collector.
  const auto before = FolderEntries(work_dir);
  Result<std::string> result = Status::Error("not run");
  {
    // Stopped when the collector returns, before its outcome is logged. The command's own profile
    // was created in the same folder before the run: a file that cannot be created now costs
    // this collector's profile, not the run.
    Result<selfprofile::pprofile> profiling = selfprofile::startProfiling(run.profiling_mode, collector.name);
    // A profile that cannot start is only logged; the collector still runs.
    if (!profiling.ok()) log::Error("{}", profiling.status().message());
    result = callCollector(run, collector, ctx, vp, work_dir);
  }
  // The duration comes from the monotonic clock, so a change of wall time does not distort it; the
  // start time uses wall time.
  record.duration = std::chrono::duration_cast<std::chrono::milliseconds>(monotonic(ctx) - began);
  record.written = Written(before, FolderEntries(work_dir), work_dir);
  // The notes that ctx.copies() hands over at this point go into this collector's record.
  record.left_out = ctx.copies().TakeNotes();
  record.outcome = OutcomeOf(result.status());
  if (!result.ok()) record.error = result.status().message();
  // A notice reaches the manifest only when its collector succeeded.
  if (result.ok() && !collector.notice.empty()) run.manifest.notices.emplace_back(collector.notice);
  run.manifest.collectors.push_back(std::move(record));
  logOutcome(collector, result, vp);
  // A failure gives an empty text, so a failed CPU collector leaves no snapshot to print.
  return result.ok() ? *result : "";
}

Manifest extractInformation(const c::Context& ctx, const std::string& work_dir,
                            const discovery::VornProcess& vp, const std::vector<DownloadOption>& options,
                            const RunSettings& settings) {
  RunState run;
  run.call = settings.call;
  run.profiling_mode = settings.profiling_mode;
  run.manifest.command_line = settings.command_line;
  // A host name that cannot be read is recorded as empty.
  run.manifest.host = ctx.env().system->HostName().value_or("");
  run.manifest.runtime = vp;
  run.manifest.recipients = settings.recipients;
  run.manifest.started = now(ctx);
  std::string snapshot;
  for (DownloadOption option : options) {
    std::string result = runRow(run, ctx, work_dir, vp, CollectorsOf(option));
    // Only the CPU row's text is kept; if kCpu is listed twice, its second run is refused and
    // returns empty, overwriting the first snapshot.
    if (option == DownloadOption::kCpu) snapshot = result;
  }
  for (const c::Collector& collector : AlwaysRunCollectors()) {
    invokeCollector(run, ctx, collector, work_dir, vp);
  }
  // The run record lists every collector that ran, including the always-run ones, so it is written
  // after them.
  writeRanCollectors(run.ran, work_dir);
  // Read after every collector, so a stop during the always-run collectors still marks the run
  // interrupted.
  run.manifest.interrupted = ctx.stop().stop_requested();
  run.manifest.ended = now(ctx);
  // A manifest that cannot be written is only logged; the manifest is still returned to the
  // caller.
  if (auto written = WriteManifest(run.manifest, work_dir); !written.ok()) {
    log::Error("can't write the manifest, {}", written.status().message());
  }
  // The busiest threads are shown only for an uninterrupted run that produced a snapshot path.
  if (!snapshot.empty() && !run.manifest.interrupted) printBusiestThreads(snapshot, vp.VornVersion);
  // The summary is logged as a warning when any collector failed, otherwise as info.
  if (FailedCollectors(run.manifest).empty()) {
    log::Info("{}", CollectorSummary(run.manifest));
  } else {
    log::Warning("{}", CollectorSummary(run.manifest));
  }
  return std::move(run.manifest);
}

void printBusiestThreads(const std::string& path, std::string_view vorn_version) {
  auto reading = threaddump::ReadCPUSnapshotFile(path);
  // Each failure only skips the printout with a warning; the run is not affected.
  if (!reading.ok()) {
    log::Warning("Busiest threads not shown: {}", reading.status().message());
    return;
  }
  auto dump = threaddump::ParseJStack(reading->threadDumpString);
  if (!dump.ok()) {
    log::Warning("Busiest threads not shown: {}: {}", path, dump.status().message());
    return;
  }
  std::string text =
      fmt::format("\nThe busiest threads of {} over {} seconds:\n", path, c::kThreadSampleInterval.count());
  text += profiler::FormatBusiestThreads(
      profiler::BusiestInSnapshot(*dump, reading->CPUPerThread, reading->TotalCPU, vorn_version), false,
      platform::StdoutColumns());
  console::Print(text);
}

void writeRanCollectors(const RunOnceRegistry& ran, const std::string& work_dir) {
  // A version header, then one collector identity per line in the order they ran.
  std::string content = fmt::format("GLEANER v{}\n\nOPTIONS EXTRACTED:\n", kVersion);
  for (const std::string& identity : ran.Identities()) {
    content += '\n';
    // Every identity starts with kPackage, so "collectors.OSInfo" is written as "OSInfo".
    content += identity.substr(kPackage.size());
  }
  // A run record that cannot be saved is only logged.
  if (auto saved = c::saveToFile(work_dir, "options.txt", content); !saved.ok()) {
    log::Error("can't write the run record, {}", saved.status().message());
  }
}

}  // namespace gleaner::collection
