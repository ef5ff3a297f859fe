/*
 * Builds the tool's command tree and runs it once per process. Main may first restart the program
 * for heap profiling, using a separate probe tree. It then sets the output mode from a pre-scan
 * for --json so the banner stays off standard output, and builds and executes the real tree bound
 * to one Session. Each subcommand builder hands its flag record to a shared_ptr captured by its
 * action, so the flag storage outlives the builder. The persistent pre-run hook applies --json and
 * --debug, then may consult the update service and can end the run before the command's action.
 */
#include "cli/app.h"

#include <cstdio>
#include <vector>

#include "base/console_output.h"
#include "base/exit_codes.h"
#include "base/logger.h"
#include "cli/commands.h"
#include "collection/download_options.h"
#include "platform/terminal.h"
#include "selfprofile/self_profile.h"
#include "selfupdate/self_update.h"

namespace gleaner::cli {
namespace {

// Help and feedback addresses shown in the root and profile help texts; kPatchArticle also appears
// in patchconflict's short and long texts.
constexpr const char* kOnlineHelp = "https://help.ostrand.invalid/support-tools/gleaner";
constexpr const char* kFeedback = "https://groups.ostrand.invalid/support-tools";
constexpr const char* kPatchArticle = "https://help.ostrand.invalid/articles/detect-conflicting-patches";
constexpr const char* kCpuArticle1 = "https://help.ostrand.invalid/articles/runtime-threads-high-cpu";
constexpr const char* kCpuArticle2 = "https://help.ostrand.invalid/articles/identify-threads-consuming-cpu";
constexpr const char* kCpuArticle3 = "https://docs.oracle.com/en/java/javase/17/troubleshoot/";

// Flag usage texts shared by several commands, so the same flag reads the same in every help page.
constexpr const char* kJdkHomeUsage =
    "Use this path to JDK installation instead of detecting it automatically.";
constexpr const char* kVornHomeUsage = "Use this path to replace auto detected VORN_HOME.";
constexpr const char* kSplitUsage = "Split the output zip file in chunk of the selected size.";
constexpr const char* kCompressUsage = "Compress the information collected.";
constexpr const char* kLogsMaxAgeUsage =
    "Set the maximum age in day, for the logs files gathered. (default 7 days old). A value of 0 disable "
    "this filter.";
constexpr const char* kLogsMaxTotalSizeUsage =
    "Set the total size (Mb) for the log files collected. (default 100Mb). A value of 0 disable this filter.";
constexpr const char* kWorkdirUsage = "Working base directory.";
constexpr const char* kWorkdirWhereUsage =
    "Working base directory. Where the collector information will be stored.";
constexpr const char* kRunningPidUsage = "Running Vorn runtime process id.";

// Runtime detection before a command runs must not hold it up for long: each "-version" run it
// may need is bounded more tightly than elsewhere (the update request itself is bounded too).
constexpr std::chrono::milliseconds kStartupVersionTimeout{2000};

// Creates a command from its use line and short text, then sets its aliases and example. Each
// caller adds the long text, flags and action.
std::unique_ptr<cmdline::Command> newCommand(std::string use, std::vector<std::string> aliases,
                                             std::string short_text, std::string example) {
  auto cmd = std::make_unique<cmdline::Command>(std::move(use), std::move(short_text));
  cmd->SetAliases(std::move(aliases)).SetExample(std::move(example));
  return cmd;
}

// The flags that download and interactive share.
template <typename Flags>
void addCollectionFlags(cmdline::Command& cmd, Flags& f) {
  // Flags is any record with these seven fields; the download and interactive records both
  // qualify. Only workdir has a short letter here.
  cmd.StringFlag(&f.workdir, "workdir", 'w', kWorkdirUsage);
  cmd.StringFlag(&f.split, "split", 0, kSplitUsage);
  cmd.BoolFlag(&f.compress, "compress", 0, kCompressUsage);
  cmd.StringFlag(&f.jdk_home, "jdkhome", 0, kJdkHomeUsage);
  cmd.StringFlag(&f.vorn_home, "vornhome", 0, kVornHomeUsage);
  cmd.Int64Flag(&f.logs_max_age, "logsmaxage", 0, kLogsMaxAgeUsage);
  cmd.Int64Flag(&f.logs_max_total_size, "logsmaxtotalsize", 0, kLogsMaxTotalSizeUsage);
}

std::unique_ptr<cmdline::Command> downloadCommand(const Session& session) {
  // The flag record lives as long as the command's action.
  auto flags = std::make_shared<DownloadFlags>();
  // f is a reference into the shared record, and the flag setters are given pointers into it.
  // Those pointers stay valid because the action's copy of flags keeps the record alive after this
  // function returns.
  DownloadFlags& f = *flags;
  auto cmd = newCommand("download", {"d"}, "Extract information from a vorn runtime",
                        "gleaner download -o heapdump,threaddump -p 9999");
  cmd->SetLong(
      std::string("Extract information from a vorn runtime.\n") +
      "This will access the java process directly: it needs the account that owns the process, or root,\n"
      "which runs the JDK tools with that account's ids (no 'sudo -u <user_owner>' needed). Run by another\n"
      "account, the options that attach to the JVM are skipped." +
      collection::optionsDetails());
  cmd->Int32Flag(&f.pid, "pid", 'p', "Vorn Runtime process id");
  cmd->StringListFlag(&f.options, "options", 'o', collection::optionsFlagUsage());
  cmd->StringListFlag(
      &f.exclude, "exclude", 'e',
      "Exclude options to collect information. Argument is a list of options (see --options).\n");
  addCollectionFlags(*cmd, f);
  cmd->StringFlag(&f.app, "app", 0,
                  "Select a specific application name to collect. The application name matches the folder in "
                  "VORN_HOME/apps folder to collect. An empty string select all the applications.");
  // The action captures session by reference, which is why NewRootCommand requires the session to
  // outlive the tree.
  cmd->SetAction([&session, flags](cmdline::Command&, const std::vector<std::string>&) {
    return RunDownload(session, *flags);
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> interactiveCommand(const Session& session) {
  // The flag record lives as long as the command's action.
  auto flags = std::make_shared<InteractiveFlags>();
  InteractiveFlags& f = *flags;
  auto cmd = newCommand("interactive", {"i"}, "Run the collection in an interactive fashion.",
                        "gleaner interactive");
  cmd->SetLong(
      "Run the collection in an interactive fashion.\n\tThis will allow you to select one of the running "
      "Vorn "
      "runtimes and the options to extract information.");
  // Interactive takes only the shared collection flags, with no pid or options flags, since its
  // long text says the runtime and options are selected during the run.
  addCollectionFlags(*cmd, f);
  cmd->SetAction([&session, flags](cmdline::Command&, const std::vector<std::string>&) {
    return RunInteractive(session, *flags);
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> patchConflictCommand(const Session& session) {
  // The flag record lives as long as the command's action.
  auto flags = std::make_shared<PatchConflictFlags>();
  PatchConflictFlags& f = *flags;
  auto cmd = newCommand("patchconflict", {"p"},
                        std::string("Executes the steps described in the article ") + kPatchArticle + ".",
                        "gleaner patchconflict");
  cmd->SetLong(
      std::string("Some patches might overlap which can cause issues at deployment or execution. This "
                  "command executes the steps described in the article ") +
      kPatchArticle + " for you.");
  // Unlike download, workdir here uses the longer usage text, and no split, compress or log-filter
  // flags are offered.
  cmd->StringFlag(&f.jdk_home, "jdkhome", 0, kJdkHomeUsage);
  cmd->StringFlag(&f.vorn_home, "vornhome", 0, kVornHomeUsage);
  cmd->StringFlag(&f.workdir, "workdir", 'w', kWorkdirWhereUsage);
  cmd->Int32Flag(&f.pid, "pid", 'p', kRunningPidUsage);
  cmd->SetAction([&session, flags](cmdline::Command&, const std::vector<std::string>&) {
    return RunPatchConflict(session, *flags);
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> pidsCommand(const Session& session) {
  // pids has no flags, so there is no record and its action captures only the session.
  auto cmd = newCommand("pids", {"p"}, "Get process IDs (PIDs) for running Vorn Runtime.", "gleaner pids");
  cmd->SetLong("Get the process IDs (PIDs) for all the running Vorn Runtime in the current server.");
  cmd->SetAction([&session](cmdline::Command&, const std::vector<std::string>&) { return RunPids(session); });
  return cmd;
}

std::unique_ptr<cmdline::Command> profileCommand(const Session& session) {
  // The flag record lives as long as the command's action.
  auto flags = std::make_shared<ProfileFlags>();
  ProfileFlags& f = *flags;
  // profile has no alias, and its flags are declared one by one rather than through
  // addCollectionFlags: it lacks the log filters and adds path, count, interval and the switches
  // for apps, logs, report and flight recording.
  auto cmd = newCommand("profile", {}, "Profile CPU usage for a running Vorn Runtime", "profile -p 9999");
  cmd->SetLong(std::string("Profile CPU usage for a running Vorn Runtime.\n") +
               "The process begin gathering CPU usage information every N seconds (defined by interval "
               "parameter).\n" +
               "The applications and logs are also gathered for correlation analysis.\n\nBased on:\n" +
               kCpuArticle1 + "\n" + kCpuArticle2 + "\n" + kCpuArticle3);
  cmd->StringFlag(
      &f.path, "path", 0,
      "Path to a folder with the profile information. If this parameter is set, then a new report will "
      "be build with the profile information.");
  cmd->Int32Flag(&f.pid, "pid", 'p', kRunningPidUsage);
  cmd->Int64Flag(
      &f.count, "count", 0,
      "Set the number of thread dumps to capture before stopping capture. Default is 0 that waits for "
      "Ctrl-C to stop capture.");
  cmd->Int64Flag(&f.interval, "interval", 0,
                 "Determine how often the thread dumps are captured (in seconds).");
  cmd->StringFlag(&f.workdir, "workdir", 'w', kWorkdirWhereUsage);
  cmd->StringFlag(&f.split, "split", 0, kSplitUsage);
  cmd->BoolFlag(&f.compress, "compress", 0, kCompressUsage);
  cmd->StringFlag(&f.jdk_home, "jdkhome", 0, kJdkHomeUsage);
  cmd->StringFlag(&f.vorn_home, "vornhome", 0, kVornHomeUsage);
  cmd->BoolFlag(&f.no_apps, "no-apps", 0, "Exclude the attachment of apps folder in the resulting zip.");
  cmd->BoolFlag(&f.no_logs, "no-logs", 0, "Exclude the attachment of logs folder in the resulting zip.");
  cmd->BoolFlag(&f.no_report, "no-report", 0, "Exclude the construction of the PDF report.");
  cmd->StringFlag(&f.config, "config", 0, "Path to an explicit configuration file.");
  cmd->BoolFlag(&f.no_jfr, "no-jfr", 0, "Do not record the JVM's flight recording beside the snapshots.");
  cmd->StringFlag(&f.jfr_settings, "jfr-settings", 0,
                  "Flight recorder settings: a name the JVM knows (profile, default) or a .jfc file.");
  cmd->SetAction([&session, flags](cmdline::Command&, const std::vector<std::string>&) {
    return RunProfile(session, *flags);
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> updateCommand(const Session& session) {
  // update has no flags, and ShouldCheckForUpdate skips the pre-run update check for this command.
  auto cmd = newCommand("update", {"u"}, "Update the tool to the latest version available", "gleaner update");
  cmd->SetAction(
      [&session](cmdline::Command&, const std::vector<std::string>&) { return RunUpdate(session); });
  return cmd;
}

std::unique_ptr<cmdline::Command> inspectCommand(const Session& session) {
  // The flag record lives as long as the command's action.
  auto flags = std::make_shared<InspectFlags>();
  auto cmd = newCommand("inspect <bundle>", {}, "Inspect a bundle: its findings and one HTML page",
                        "gleaner inspect dump_20261214T121135_pid4711.zip_chunk000 -o report.html");
  cmd->SetLong(
      "Read a bundle made by download or interactive (a zip, its first chunk or a work folder) in place, "
      "without extracting it, and write what it shows as one self-contained HTML page: the findings first, "
      "then the overview, threads, memory, logs and files. The findings are printed on standard output.");
  cmd->StringFlag(&flags->output, "output", 'o',
                  "The HTML page to write (default: <bundle name>_inspect.html here).");
  cmd->SetAction([&session, flags](cmdline::Command&, const std::vector<std::string>& args) {
    // The bundle is the first positional argument, or an empty string when none is given, in which
    // case RunInspect decides what to do.
    flags->bundle = args.empty() ? "" : args.front();
    return RunInspect(session, *flags);
  });
  return cmd;
}

// Called through the persistent pre-run hook with the resolved command. Returning nullopt lets the
// command's action run; a value ends the run with that exit code or failure instead. The JSON mode
// is set again here from the parsed flag, replacing Main's guess from the raw arguments.
std::optional<Result<int>> preRun(const Session& session, cmdline::Command& cmd,
                                  const std::vector<std::string>&) {
  console::SetJsonMode(session.globals.json);
  if (session.globals.debug) {
    log::SetLevel(log::Level::kTrace);
    log::Debug("Debug enabled.");
  }
  if (!ShouldCheckForUpdate(session.globals.script, cmd.Name())) return std::nullopt;
  selfupdate::InvokedCommand invoked{cmd.Name(), {}};
  // Only the flags the user changed, as name and value text, are passed to the update service with
  // the command name.
  for (const cmdline::Flag* f : cmd.ChangedFlags()) invoked.flags.emplace_back(f->name, f->ValueText());
  std::unique_ptr<platform::FileSystem> files = platform::NewPosixFileSystem();
  selfupdate::CheckResult checked = selfupdate::selfUpdate(
      UpdateEnvironment(session.env, *files, kStartupVersionTimeout), kVersion, "gleaner", "", invoked);
  // A stop during the check or the download shows up as kInterrupted on either status. The message
  // of whichever status failed is logged, and the run ends with the interrupted exit code.
  if (checked.error.Is(Status::Kind::kInterrupted) || checked.download_error.Is(Status::Kind::kInterrupted)) {
    log::Warning("{}", checked.error.ok() ? checked.download_error.message() : checked.error.message());
    return kExitInterrupted;
  }
  // A failed download ends the run as a failure, while a failed check only logs a warning and lets
  // the command go on.
  if (!checked.download_error.ok()) {
    return Status::Errorf("Couldn't download version, {}. Try manually.\n", checked.download_error.message());
  }
  if (!checked.error.ok()) {
    log::Debug("{}", checked.error.message());
    log::Warning("Failed to update.");
  } else if (checked.updated) {
    log::Info("Please retry.");
    return kExitOk;
  }
  return std::nullopt;
}

// With --prof mem, starts the program again with the heap sampling the profile needs (the
// allocator reads it only at the start), before anything is printed. The command line is parsed
// on a tree of its own; one that does not parse is left to the real run to report.
void prepareSelfProfiling(const platform::Env& env, const std::vector<std::string>& command_line) {
  // probe is a throwaway session with empty globals and command line, so the parsing done for
  // profiling leaves the real session untouched.
  Session probe{env, {}, {}};
  Result<std::unique_ptr<cmdline::Command>> tree = NewRootCommand(probe);
  if (!tree.ok()) return;
  Result<cmdline::Command*> cmd =
      (*tree)->Resolve(std::vector<std::string>(command_line.begin() + 1, command_line.end()));
  if (!cmd.ok()) return;
  // probe.globals.prof holds the --prof value because NewRootCommand bound the global flags to
  // probe's globals. The full command line is passed so the program can be started again with the
  // same arguments.
  Status restarted = selfprofile::PrepareHeapSampling(probe.globals.prof, (*cmd)->Name(), command_line);
  if (!restarted.ok())
    log::Warning("profile: the heap profile will hold no samples: {}", restarted.message());
}

}  // namespace

// Backslashes are doubled for C++ escaping, and each art line is its own literal so the version
// can be appended to the last one.
std::string Banner() {
  return std::string(" ___   _     ___    _    _  _  ___  ___\n") +
         "/ __| | |   | __|  /_\\  | \\| || __|| _ \\\n" +
         "| (_ || |__ | _|  / _ \\ | .` || _| |   /   collector\n" +
         " \\___||____||___|/_/ \\_\\|_|\\_||___||_|_\\   v" + kVersion + "\n\n";
}

// For example (false, "download") gives true, while (true, anything) and (false, "help") give
// false.
bool ShouldCheckForUpdate(bool script, std::string_view command_name) {
  return !script && command_name != "update" && command_name != "help";
}

Result<std::unique_ptr<cmdline::Command>> NewRootCommand(Session& session) {
  auto root = std::make_unique<cmdline::Command>(
      "gleaner", std::string("Collects information from Vorn ESB Runtimes and servers.\n\n") +
                     "Online Help:      " + kOnlineHelp + "\n" + "Feedback/Issues:  " + kFeedback);
  root->SetVersion(kVersion);
  GlobalFlags& g = session.globals;
  root->BoolFlag(&g.debug, "debug", 'd', "Enable debug execution", true);
  root->BoolFlag(&g.script, "script", 0, "Used in script", true);
  // --prof has an empty usage text and is hidden below together with --script;
  // prepareSelfProfiling reads it before the real run.
  root->StringFlag(&g.prof, "prof", 0, "", true);
  root->BoolFlag(&g.json, "json", 0,
                 "Print the command's result as one JSON document on standard output (logs stay on "
                 "standard error)",
                 true);
  // MarkHidden reports failure by returning false, and that is the only error NewRootCommand
  // returns.
  if (!root->MarkHidden("script") || !root->MarkHidden("prof")) return Status::Error("can't setup flag");
  root->AddCommand(downloadCommand(session));
  root->AddCommand(inspectCommand(session));
  root->AddCommand(interactiveCommand(session));
  root->AddCommand(patchConflictCommand(session));
  root->AddCommand(pidsCommand(session));
  root->AddCommand(profileCommand(session));
  root->AddCommand(updateCommand(session));
  // The hook captures session by reference, like the actions, and forwards to preRun.
  root->SetPersistentPreRun([&session](cmdline::Command& cmd, const std::vector<std::string>& args) {
    return preRun(session, cmd, args);
  });
  return root;
}

// True when the arguments ask for the JSON mode (--json before a "--"), known before they are parsed
// so that the banner stays off standard output.
bool jsonAsked(const std::vector<std::string>& args) {
  // Index 0, the program name, is skipped, and scanning stops at "--" because later words are
  // positional. Only the exact forms --json and --json=true count, so for example --json=1 leaves
  // the banner on.
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--json" || args[i] == "--json=true") return true;
  }
  return false;
}

int Main(const platform::Env& env, int argc, char** argv) {
  const std::vector<std::string> command_line(argv, argv + argc);
  // argc can be 0; the restart check then is skipped, since it needs the program name.
  if (!command_line.empty()) prepareSelfProfiling(env, command_line);
  log::SetColours(platform::ColoursWanted());
  // A first guess at the JSON mode from the raw arguments; preRun sets it again from the parsed
  // flag.
  console::SetJsonMode(jsonAsked(command_line));
  if (!console::JsonMode()) console::Print(Banner());
  // session keeps the full command line, program name included. It is declared before root, so it
  // is destroyed after the tree whose actions refer to it.
  Session session{env, {}, command_line};
  Result<std::unique_ptr<cmdline::Command>> root = NewRootCommand(session);
  if (!root.ok()) {
    log::Write(log::Level::kFatal, root.status().message());
    return kExitFailure;
  }
  // argv without the program name; with argc 0 the range is empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  cmdline::Outcome outcome = (*root)->Execute(args, stdout, stderr);
  // Standard output is flushed before any error text or fatal log is written, so the command's own
  // output comes first.
  std::fflush(stdout);
  if (!outcome.parse_error.ok()) {
    console::Print(outcome.parse_error.message() + "\n");
    return kExitFailure;
  }
  // The command's stack has unwound: its temporary files and child processes are gone.
  if (!outcome.exit_code.ok()) {
    // A failure returned by the command is logged at fatal level and mapped to kExitFailure; an
    // exit code returned as a value passes through unchanged.
    log::Write(log::Level::kFatal, outcome.exit_code.status().message());
    return kExitFailure;
  }
  return *outcome.exit_code;
}

}  // namespace gleaner::cli
