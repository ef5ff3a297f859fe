// The profile command: captures CPU snapshots of one runtime and builds the report, or, with
// --path, rebuilds the report of an existing profile folder.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/console_output.h"
#include "base/exit_codes.h"
#include "base/json.h"
#include "base/logger.h"
#include "base/strings.h"
#include "base/text_cleaner.h"
#include "base/timestamp.h"
#include "cli/commands.h"
#include "collection/selection.h"
#include "collectors/host_info.h"
#include "flamegraph/flamegraph_page.h"
#include "fsutil/paths.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "profiler/flight_recording.h"
#include "profiler/lock_history.h"
#include "profiler/profiler.h"
#include "profiler/recording_summary.h"
#include "profiler/snapshot_index.h"
#include "profiler/top_threads.h"
#include "report/flight_recorder_page.h"
#include "report/report_set.h"
#include "selfprofile/self_profile.h"

namespace gleaner::cli {
namespace {

using profiler::Profiler;

// The answers at a glance on standard output: the busiest threads of the profile and the lock
// chains that lasted. Not in the JSON mode, whose document holds them.
void printSummary(const profiler::ProfileReport& rep) {
  if (console::JsonMode()) return;
  std::string text =
      fmt::format("\nThe busiest threads over {} samples (averages):\n", rep.SnapshotByTimestamp.size());
  text += profiler::FormatBusiestThreads(profiler::BusiestInProfile(rep), true, platform::StdoutColumns());
  text += "\n";
  text += profiler::FormatRecurringLockChains(rep.LockChains);
  console::Print(text);
}

// The flight recording's page beside it and its highlights on standard output; a recording that
// cannot be read is logged.
void showRecording(const std::string& recording) {
  auto summary = profiler::SummariseRecording(recording);
  if (!summary.ok()) {
    log::Error("Can't read the flight recording, {}", summary.status().message());
    return;
  }
  for (const std::string& problem : summary->problems) {
    log::Warning("{}: {}", recording, text::Clean(problem, text::Policy::kTerminal));
  }
  // A failure is logged by the page writer; the highlights are shown all the same.
  std::string folder = std::filesystem::path(recording).parent_path().string();
  (void)report::WriteFlightRecorderPdf(*summary, folder.empty() ? "." : folder);
  console::Print(profiler::FormatRecordingHighlights(*summary));
}

// The profile folder's flight recording, or "" when it has none.
std::string recordingIn(const std::string& folder) {
  std::string path = fsutil::JoinPath({folder, profiler::kRecordingFile});
  auto st = platform::Lstat(path);
  return st.ok() ? path : std::string();
}

constexpr int kProfileResultFormat = 1;

// The busiest threads and the lock chains of the report, as the result document holds them.
void summaryJSON(const profiler::ProfileReport& rep, json::ordered* result) {
  json::ordered busiest = json::ordered::array();
  for (const profiler::BusyThread& b : profiler::BusiestInProfile(rep)) {
    busiest.push_back({{"name", b.name},
                       {"cpu_percent_of_core", b.cpu},
                       {"share_percent", b.share},
                       {"samples", b.samples},
                       {"state", b.state},
                       {"application", b.app},
                       {"flow", b.flow},
                       {"pool", b.pool},
                       {"top_frame", b.top_frame}});
  }
  json::ordered chains = json::ordered::array();
  for (const profiler::RecurringLockChain& c : rep.LockChains) {
    chains.push_back(
        {{"deadlock", c.deadlock},
         {"threads", c.threads},
         {"head_state", c.head_state},
         {"head_share_percent", c.head_cpu},
         {"samples", c.samples},
         {"longest_ms", std::chrono::duration_cast<std::chrono::milliseconds>(c.longest).count()}});
  }
  (*result)["samples"] = rep.SnapshotByTimestamp.size();
  (*result)["busiest_threads"] = std::move(busiest);
  (*result)["lock_chains"] = std::move(chains);
}

// The result document of a profile (--json): {"format": 1, "folder": "/abs/prof_...", "files":
// ["name", ...] (the profile folder's entries), "samples": n, "busiest_threads": [...],
// "lock_chains": [...]} (the last three once a report was built).
void printResult(const std::string& folder, json::ordered result) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  std::vector<std::string> files;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    files.push_back(it->path().filename().string());
  }
  std::sort(files.begin(), files.end());
  json::ordered doc = {
      {"format", kProfileResultFormat},
      {"folder", (ec ? std::filesystem::path(folder) : absolute).lexically_normal().string()},
      {"files", files}};
  for (auto& [key, value] : result.items()) doc[key] = value;
  console::PrintResult(json::Indented(doc));
}

// Builds the report, its flame graph and the summary on standard output (in the JSON mode, into
// `result`). Errors: the report builder's, and "No report: it needs at least two samples" when
// the profile holds fewer.
Status buildReport(const platform::Env& env, Profiler& p, json::ordered* result) {
  auto rep = p.BuildReport();
  if (!rep.ok()) return rep.status();
  if (!*rep) return Status::Error("No report: it needs at least two samples");
  // Failures of single files are logged by the report set; the command goes on without them.
  (void)report::Render(env, *rep);
  auto page = flamegraph::WriteFlameGraph(**rep);
  if (!page.ok()) {
    log::Error("Can't write the flame graph, {}", page.status().message());
  } else {
    log::Info("Flame graph {}", *page);
  }
  printSummary(**rep);
  if (std::string recording = recordingIn(p.working_folder()); !recording.empty()) showRecording(recording);
  summaryJSON(**rep, result);
  return Status::Ok();
}

// Runs a facts collector into the profile folder and indexes its file as `type`.
void saveFacts(const platform::Env& env, const collectors::CollectorFn& collect,
               const discovery::VornProcess& vp, Profiler& p, std::string_view type,
               std::chrono::system_clock::time_point when, std::string_view done) {
  auto path = collect(collectors::Context(env), vp, p.working_folder());
  if (!path.ok()) {
    // Nothing was written: an index line would send the report builder to a missing file.
    log::Error("{}", path.status().message());
    return;
  }
  std::string name = std::filesystem::path(*path).filename().string();
  Status appended = profiler::AppendSnapshotIndexEntry(p.snapshot_path(), type, name, when);
  if (!appended.ok()) log::Error("can't append to file, {}", appended.message());
  log::Info("{} {}", done, name);
}

// The highlights of a recording made elsewhere.
Result<int> recordingOnly(const ProfileFlags& f) {
  auto st = platform::Stat(f.path);
  if (!st.ok()) return st.status();
  showRecording(f.path);
  log::Info("Finish.");
  return kExitOk;
}

Result<int> reportOnly(const platform::Env& env, const ProfileFlags& f) {
  if (strings::EndsWith(f.path, ".jfr")) return recordingOnly(f);
  Profiler p =
      Profiler::New(env, f.path, std::nullopt,
                    {profiler::WithSnapshotPath(fsutil::JoinPath({f.path, profiler::kSnapshotIndexFile}))});
  json::ordered result = json::ordered::object();
  if (Status built = buildReport(env, p, &result); !built.ok()) return built;
  if (console::JsonMode()) printResult(f.path, std::move(result));
  log::Info("Finish.");
  return kExitOk;
}

// The configuration of --config, or null without it.
Result<std::shared_ptr<profiler::ProfilerConfig>> readConfig(const ProfileFlags& f) {
  if (f.config.empty()) return std::shared_ptr<profiler::ProfilerConfig>();
  auto config = std::make_shared<profiler::ProfilerConfig>(profiler::DefaultConfig());
  Status read = config->Read(f.config);
  if (!read.ok()) return Status::Errorf("Can't read config from file {}, {}", f.config, read.message());
  return config;
}

// The profile folder "prof_<local time>_pid<pid>" made below --workdir.
Result<std::string> makeProfileFolder(const platform::Env& env, const ProfileFlags& f,
                                      const discovery::VornProcess& vp) {
  std::string name = "prof_" + CompactTimestamp(env.clock->Now()) + "_pid" + vp.StringPid();
  auto base = platform::Stat(f.workdir);
  if (!base.ok()) return Status::Errorf("Base working folder {} doesn't exist", f.workdir);
  std::string folder = fsutil::JoinPath({f.workdir, name});
  if (Status made = platform::MakePrivateFolder(folder); !made.ok()) {
    return Status::Errorf("Can't create working folder {} in the working directory {}: {}", folder, f.workdir,
                          made.message());
  }
  return folder;
}

// Starts the flight recording beside the snapshots, unless --no-jfr; null without one (the reason
// is logged: the profile goes on with the snapshots alone).
std::unique_ptr<profiler::FlightRecording> startRecording(const platform::Env& env, const ProfileFlags& f,
                                                          const discovery::VornProcess& vp,
                                                          const Profiler& p) {
  if (f.no_jfr) return nullptr;
  profiler::RecordingRequest request;
  request.settings = f.jfr_settings;
  request.duration = profiler::RecordingDuration(p.config()->Count, p.config()->intervalSecTime);
  auto started = profiler::FlightRecording::Start(env, vp, request);
  if (!started.ok()) {
    log::Warning("No flight recording, the profile has the thread snapshots only: {}",
                 started.status().message());
    return nullptr;
  }
  return std::move(*started);
}

// Stops the flight recording, takes its file into the profile folder and indexes it.
void finishRecording(std::unique_ptr<profiler::FlightRecording> recording, Profiler& p,
                     std::chrono::system_clock::time_point when) {
  if (!recording) return;
  const std::string dest = fsutil::JoinPath({p.working_folder(), profiler::kRecordingFile});
  if (Status finished = recording->Finish(dest); !finished.ok()) {
    log::Error("{}", finished.message());
    return;
  }
  Status appended = profiler::AppendSnapshotIndexEntry(p.snapshot_path(), profiler::kIndexJfr,
                                                       profiler::kRecordingFile, when);
  if (!appended.ok()) log::Error("can't append to file, {}", appended.message());
  log::Info("Flight recording saved to {}", profiler::kRecordingFile);
}

// What the profile gathers besides the snapshots once capturing ended: the configuration, the
// runtime's and the machine's facts, the report (unless --no-report), the applications and the
// logs. Returns the report's failure, after everything else was gathered.
Status gatherAfterCapture(const platform::Env& env, const ProfileFlags& f, const discovery::VornProcess& vp,
                          Profiler& p, json::ordered* result) {
  std::string config_path = fsutil::JoinPath({p.working_folder(), "config.json"});
  if (Status saved = p.config()->Save(config_path); !saved.ok()) {
    log::Error("Error saving config to file {}, {}", config_path, saved.message());
  } else {
    log::Info("Config saved to {}", config_path);
  }

  auto now = env.clock->Now();
  saveFacts(env, collectors::SaveVornProcess, vp, p, profiler::kIndexVorn, now,
            "Process information extracted to");
  saveFacts(env, collectors::OSInfo, vp, p, profiler::kIndexOs, now, "OS information extracted to");

  Status report = f.no_report ? Status::Ok() : buildReport(env, p, result);
  if (!f.no_apps) {
    auto apps = p.CollectApps();
    if (!apps.ok()) {
      log::Error("Can't collect applications, {}", apps.status().message());
    } else if (apps->empty()) {
      log::Info("Applications not extracted: there is no report to name them");
    } else {
      log::Info("Applications extracted to {}", *apps);
    }
  }
  if (!f.no_logs) {
    auto logs = p.CollectLogs();
    if (!logs.ok()) {
      log::Error("Can't collect logs, {}", logs.status().message());
    } else {
      log::Info("Logs extracted to {}", *logs);
    }
  }
  return report;
}

}  // namespace

Result<int> RunProfile(const Session& session, const ProfileFlags& f) {
  const platform::Env& env = session.env;
  // The tool's self-profiling of the whole command, stopped when the action returns.
  Result<selfprofile::pprofile> profiling = selfprofile::startProfiling(session.globals.prof, "");
  if (!profiling.ok()) return profiling.status();
  if (!f.path.empty()) return reportOnly(env, f);

  Result<std::shared_ptr<profiler::ProfilerConfig>> config = readConfig(f);
  if (!config.ok()) return config.status();
  // The timer cannot run with an empty period: refuse before anything is selected or created.
  int64_t interval = *config ? (*config)->IntervalSec : f.interval;
  if (interval <= 0) {
    return Status::Errorf("Invalid capture interval {}s{}: it must be at least 1 second", interval,
                          *config ? " in " + f.config : std::string());
  }

  if (!f.vorn_home.empty()) {
    if (Status home = collection::CheckExplicitHome(f.vorn_home); !home.ok()) return home;
  }
  if (!f.jdk_home.empty()) {
    if (Status jdk = collection::CheckJdkHome(f.jdk_home, collection::kAttachTools); !jdk.ok()) return jdk;
  }
  Result<discovery::VornProcess> found =
      collection::PidOrPrompt(env, f.pid, collection::EmptyListReport::kNoneDetected);
  if (!found.ok()) return EndOn(found.status());
  discovery::VornProcess vp = std::move(*found);
  collection::ApplyExplicitOverrides(vp, f.jdk_home, f.vorn_home);
  log::Info("Selected process {} | Vorn Home {} | JDK {}", vp.Pid, vp.VornHome, vp.JavaSdkHome);

  Result<std::string> folder = makeProfileFolder(env, f, vp);
  if (!folder.ok()) return folder.status();
  Profiler p = Profiler::New(env, *folder, vp,
                             {profiler::WithInterval(std::chrono::seconds(f.interval)),
                              profiler::WithCount(f.count), profiler::WithProfileConfig(*config)});
  std::unique_ptr<profiler::FlightRecording> recording = startRecording(env, f, vp, p);
  // Ctrl-C ends capturing, and so do SIGTERM and SIGHUP; the profile then goes on as after the
  // last capture.
  auto index = p.Run();
  if (!index.ok()) return index.status();
  finishRecording(std::move(recording), p, env.clock->Now());
  const int stopped_by = platform::InterruptSignal();
  if (stopped_by != 0 && stopped_by != SIGINT) {
    log::Warning("{} ended capturing: the profile is completed with what was captured",
                 platform::SignalName(stopped_by));
  }

  json::ordered result = json::ordered::object();
  Status gathered = gatherAfterCapture(env, f, vp, p, &result);
  if (console::JsonMode()) printResult(*folder, std::move(result));
  const std::string name = std::filesystem::path(*folder).filename().string();
  log::Info("Find the profile information in the folder {}", name);
  log::Info("Please compress this output folder manually so it can be shared");
  log::Info("Example: tar -zcvf {}.tar.gz {}", name, name);
  if (stopped_by != 0 && stopped_by != SIGINT) return ExitForSignal(stopped_by);
  if (!gathered.ok()) return gathered;
  log::Info("Finish.");
  return kExitOk;
}

}  // namespace gleaner::cli
