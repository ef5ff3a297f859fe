/*
 * Drives both update paths: selfUpdate for the start-up check and doUpdate for the update command.
 * Each resolves the program's file first, then builds a Code from the host facts and detected
 * runtimes and asks a SelfUpdater for a newer release. It turns that Code and the resolved file
 * into the Installation the signed statement is checked against. Installing or downloading runs
 * under stoppableByCtrlC, so Ctrl-C becomes a stop request. selfUpdate logs early failures at
 * debug level and lets the command go on; doUpdate returns them after an error line.
 */
#include "selfupdate/self_update.h"

#include "base/logger.h"
#include "base/text_cleaner.h"
#include "platform/interrupt.h"

namespace gleaner::selfupdate {
namespace {

// These strings are both the options shown to the user and the values the answer is compared with,
// so editing one changes both.
constexpr const char* kUpdateChoice = "update";
constexpr const char* kDownloadChoice = "download";
constexpr const char* kSkipChoice = "skip";
// Logged by doUpdate for every failure except an interruption.
constexpr const char* kNotPossible =
    "Update not possible. Please download the new version directly from the portal.";

void logChangelog(const Release& release) {
  // The changelog comes from the update service and goes through text::Clean with the file policy
  // before it reaches the log.
  if (!release.Changelog.empty())
    log::Info("CHANGELOG\n{}\n", text::Clean(release.Changelog, text::Policy::kFile));
}

// Calls env.detect once for every Code built; the runtimes' facts are added after the host facts.
Code codeFor(const Environment& env, std::string_view product, std::string_view client) {
  Code code = NewCode(product, client, ReadHostFacts(env.system, env.os_release_path));
  AddRuntimeFacts(code, env.detect());
  return code;
}

std::string baseName(const std::string& path) {
  // Only '/' counts as a separator, so a path without one is returned whole.
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Product, OS and Arch are taken from the Code sent to the service, so the statement must match
// what this host reported, not a separate lookup.
Installation installationOf(const Code& code, std::string_view version, std::string program) {
  return Installation{code.Product, std::string(version), code.OS, code.Arch, std::move(program)};
}

// Runs `work` with a stop token that Ctrl-C requests, so that an interrupted download stops and
// removes its temporary file instead of the process ending half-way. A failure after Ctrl-C is of
// kind kInterrupted.
Status stoppableByCtrlC(const std::function<Status(std::stop_token)>& work) {
  // Local to one call; the lambda below captures it by reference, so the watch returned by Start
  // must not outlive this function.
  std::stop_source stop;
  // request_stop returns true only on the first request, so pressing Ctrl-C repeatedly logs the
  // warning once.
  auto watch = platform::InterruptWatch::Start([&stop] {
    if (stop.request_stop()) log::Warning("Interrupted: stopping the download");
  });
  // If the watch cannot be installed, the work still runs, but Ctrl-C then ends the process as
  // usual.
  if (!watch.ok()) log::Debug("Ctrl-C will end the process: {}", watch.status().message());
  Status done = work(stop.get_token());
  // A failure becomes kInterrupted only when a stop was requested; a success that finished despite
  // Ctrl-C is returned as success.
  if (!done.ok() && stop.stop_requested()) return Status::Make(Status::Kind::kInterrupted, done.message());
  return done;
}

}  // namespace

std::string CommandText(const InvokedCommand& command) {
  std::string text = command.name;
  // Flags are appended in the vector's order with no quoting, so a value containing spaces is
  // appended as it stands.
  for (const auto& [name, value] : command.flags) text += " " + name + "=" + value;
  return text;
}

void AddRuntimeFacts(Code& code, const std::vector<discovery::VornProcess>& runtimes) {
  // The early return keeps TotalRuntimes, TotalApps and the version fields as NewCode set them.
  if (runtimes.empty()) return;
  code.TotalRuntimes = static_cast<int64_t>(runtimes.size());
  // Reset before summing, so the total is only these runtimes' applications.
  code.TotalApps = 0;
  for (const discovery::VornProcess& vp : runtimes) code.TotalApps += vp.AppsCount;
  code.JavaVersion = runtimes.back().JavaVersion;
  code.VornVersion = runtimes.back().VornVersion;
  code.TotalCpus = runtimes.back().CPUsCount;
}

CheckResult selfUpdate(const Environment& env, std::string_view version, std::string_view product,
                       std::string_view client, const InvokedCommand& command) {
  // The program's file is resolved before anything takes time; what is installed goes there.
  Result<std::string> program = ResolveProgram(env.files);
  // An unresolvable program file does not block the command: the check only prints the version and
  // returns an empty result.
  if (!program.ok()) {
    log::Debug("{}", program.status().message());
    log::Info("Version {}\n", version);
    return {};
  }
  SelfUpdater updater(env.config, env.files);
  Code code = codeFor(env, product, client);
  code.ToolVersion = std::string(version);
  code.Command = CommandText(command);

  Result<std::optional<Release>> found = updater.GetUpdate(version, code);
  // A failed request (logged at debug) and "no newer release" end the same way, with only the
  // version line.
  if (!found.ok() || !found->has_value()) {
    if (!found.ok()) log::Debug("{}", found.status().message());
    log::Info("Version {}\n", version);
    return {};
  }
  // found is the Result, *found the optional and **found the Release, which the has_value check
  // above guarantees.
  const Release& release = **found;
  prompt::SelectQuestion question;
  question.message =
      fmt::format("New version {} found (current {}). What do you want to do?", release.Version, version);
  question.options = {kUpdateChoice, kDownloadChoice, kSkipChoice};
  question.validators = {prompt::Required};
  // Fails without a terminal or on Ctrl-C at the question; either way the command runs.
  Result<std::string> choice = env.ask(question);
  if (!choice.ok()) {
    log::Debug("{}", choice.status().message());
    return {};
  }

  // Uses the path resolved at the start, so ApplyRelease installs where the check began and
  // re-checks that path itself.
  const Installation installation = installationOf(code, version, *program);
  CheckResult result;
  // "skip", or any other answer, matches neither branch and returns a result with updated false
  // and no errors.
  if (*choice == kUpdateChoice) {
    log::Info("Updating to version {}...", release.Version);
    Status applied = stoppableByCtrlC(
        [&](std::stop_token stop) { return updater.ApplyRelease(release, installation, stop); });
    if (!applied.ok()) {
      // An installation failure goes in error, which the caller treats differently from
      // download_error.
      result.error = applied;
      return result;
    }
    log::Info("Application updated to version {}\n", release.Version);
    logChangelog(release);
    result.updated = true;
  } else if (*choice == kDownloadChoice) {
    log::Info("Downloading version {}...\n", release.Version);
    // The file is written to the current folder under the program's own base name, e.g.
    // "/opt/bin/gleaner" becomes "./gleaner".
    const std::string name = baseName(*program);
    Status downloaded = stoppableByCtrlC(
        [&](std::stop_token stop) { return updater.DownloadTo(release, installation, "./" + name, stop); });
    if (!downloaded.ok()) {
      result.download_error = downloaded;
      return result;
    }
    log::Info("New version downloaded to ./{}. Replace the old binary with this new file.\n", name);
    logChangelog(release);
    // A successful download also sets updated, so the command does not run after it.
    result.updated = true;
  }
  return result;
}

Result<std::string> doUpdate(const Environment& env, std::string_view version) {
  log::Info("Current version {}.\n", version);
  // An interruption is returned without the error line; every other cause is logged first.
  auto notPossible = [](const Status& cause) {
    if (!cause.Is(Status::Kind::kInterrupted)) log::Error(kNotPossible);
    return cause;
  };
  Result<std::string> program = ResolveProgram(env.files);
  if (!program.ok()) return notPossible(program.status());
  SelfUpdater updater(env.config, env.files);
  // The product is fixed to "gleaner" and the client left empty; no command facts are added.
  Code code = codeFor(env, "gleaner", "");
  Result<std::optional<Release>> found = updater.GetUpdate(version, code);
  if (!found.ok()) return notPossible(found.status());
  if (!found->has_value()) {
    log::Info("Current version is up-to-date.");
    // An empty string is the "nothing installed" answer.
    return std::string();
  }
  const Release& release = **found;
  log::Info("New version {} found. Updating...", release.Version);
  const Installation installation = installationOf(code, version, *program);
  Status applied = stoppableByCtrlC(
      [&](std::stop_token stop) { return updater.ApplyRelease(release, installation, stop); });
  if (!applied.ok()) return notPossible(applied);
  log::Info("Application updated to version {}\n", release.Version);
  return release.Version;
}

}  // namespace gleaner::selfupdate
