// The flags and actions of the six subcommands, and the global flags. The command tree
// (cli/app.cc) fills one flag record per command from the command line and calls the command's
// action. An action returns the process exit code when the command completed (0, also when some
// collectors failed; 128 + the signal when SIGINT, SIGTERM or SIGHUP stopped it and what was
// collected was kept), or the failure that kept it from doing its job, which cli::Main writes as
// the fatal record (exit code 1) once the command's stack has unwound.
// Actions run once, on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/version.h"
#include "collection/work_folder.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "selfupdate/self_update.h"

namespace gleaner::cli {

// Flags of the root command, inherited by every subcommand.
struct GlobalFlags {
  bool debug = false;   // --debug/-d: show every log record
  bool script = false;  // --script (hidden): run from a script, no start-up update check
  std::string prof;     // --prof (hidden): "cpu" or "mem" profiles the tool itself
  bool json = false;    // --json: the command's result as one JSON document on standard output
};

struct DownloadFlags {
  int32_t pid = 0;                    // --pid/-p; 0: none given
  std::vector<std::string> options;   // --options/-o
  std::vector<std::string> exclude;   // --exclude/-e
  std::string workdir = ".";          // --workdir/-w
  std::string split = "500MB";        // --split
  bool compress = true;               // --compress
  std::string jdk_home;               // --jdkhome
  std::string vorn_home;              // --vornhome
  int64_t logs_max_age = 7;           // --logsmaxage (days; 0 disables)
  int64_t logs_max_total_size = 100;  // --logsmaxtotalsize (MiB; 0 disables)
  std::string app;                    // --app; empty: every application
};

struct InteractiveFlags {
  std::string workdir = ".";
  bool compress = true;
  std::string split = "500MB";
  std::string jdk_home;
  std::string vorn_home;
  int64_t logs_max_age = 7;
  int64_t logs_max_total_size = 100;
};

struct ProfileFlags {
  std::string path;  // report-only mode on an existing profile folder
  int32_t pid = 0;
  int64_t count = 0;     // 0: capture until Ctrl-C
  int64_t interval = 5;  // seconds
  std::string workdir = ".";
  std::string split = "500MB";  // accepted for uniformity; no effect
  bool compress = true;         // accepted for uniformity; no effect
  std::string jdk_home;
  std::string vorn_home;
  bool no_apps = false;
  bool no_logs = false;
  bool no_report = false;
  std::string config;                    // explicit configuration file
  bool no_jfr = false;                   // no flight recording beside the snapshots
  std::string jfr_settings = "profile";  // the recording's settings: a name or a .jfc file
};

struct PatchConflictFlags {
  std::string jdk_home;
  std::string vorn_home;
  std::string workdir = ".";
  int32_t pid = 0;
};

struct InspectFlags {
  std::string bundle;  // the argument: a zip, its first chunk or a work folder
  std::string output;  // --output/-o: the page; empty: "<bundle name>_inspect.html" here
};

// What every action is given: the way to the operating system, made in main, and the global
// flags of the command line. Both outlive the command tree.
struct Session {
  const platform::Env& env;
  GlobalFlags globals;
  std::vector<std::string> command_line;  // the program's arguments, its name first
};

Result<int> RunDownload(const Session& session, const DownloadFlags& flags);
Result<int> RunInteractive(const Session& session, const InteractiveFlags& flags);
Result<int> RunProfile(const Session& session, const ProfileFlags& flags);
Result<int> RunPatchConflict(const Session& session, const PatchConflictFlags& flags);
Result<int> RunUpdate(const Session& session);
Result<int> RunPids(const Session& session);
Result<int> RunInspect(const Session& session, const InspectFlags& flags);

// How a command ends on `status`, a failure of the runtime question or of a check: the user's
// interrupt (Ctrl-C at a question) ends it quietly with kExitInterrupted, anything else is the
// command's failure.
Result<int> EndOn(const Status& status);
// The exit of a collection into a work folder (download, interactive): its failure; 128 + the
// signal that stopped it; 1 when the zip could not be written (already logged); otherwise 0. In
// the JSON mode the collection's result document (collection::CollectionResult) is printed first.
Result<int> CollectionExit(const Result<collection::Collected>& collected);

// What the start-up update check and the update command use: the settings in force, the
// machine and terminal of `env` (which must outlive the result), `files`, and runtime detection
// with `version_timeout` for each "-version" run.
selfupdate::Environment UpdateEnvironment(const platform::Env& env, platform::FileSystem& files,
                                          std::chrono::milliseconds version_timeout);

}  // namespace gleaner::cli
