/*
 * Runs the tool's self-update and reports how it went. The update gets an environment built from
 * the current settings, the platform's system, a POSIX file system, process detection under a
 * version timeout, and a terminal prompter. In JSON mode a successful run prints a result
 * document. An interruption becomes a warning and its own exit code; any other failure is returned
 * as the status.
 */
#include "base/console_output.h"
#include "base/exit_codes.h"
#include "base/json.h"
#include "base/logger.h"
#include "base/settings.h"
#include "cli/commands.h"
#include "discovery/detection.h"
#include "platform/system.h"
#include "selfupdate/self_update.h"

namespace gleaner::cli {
namespace {

constexpr int kUpdateResultFormat = 1;

}  // namespace

selfupdate::Environment UpdateEnvironment(const platform::Env& env, platform::FileSystem& files,
                                          std::chrono::milliseconds version_timeout) {
  // The prompter is held by a shared pointer that the ask lambda captures by value, so it stays
  // alive after this function returns.
  auto prompter = std::make_shared<prompt::Prompter>(*env.terminal);
  return selfupdate::Environment{
      .config = selfupdate::UpdaterConfigFrom(settings::Current()),
      .system = *env.system,
      .files = files,
      .os_release_path = "",
      .detect = [&env, version_timeout] { return discovery::DetectVornProcesses(env, version_timeout); },
      .ask = [prompter](const prompt::SelectQuestion& question) { return prompter->Ask(question); },
  };
}

Result<int> RunUpdate(const Session& session) {
  std::unique_ptr<platform::FileSystem> files = platform::NewPosixFileSystem();
  Result<std::string> installed =
      selfupdate::doUpdate(UpdateEnvironment(session.env, *files, discovery::kJavaVersionTimeout), kVersion);
  if (installed.ok()) {
    if (console::JsonMode()) {
      // {"format": 1, "version": "<the running version>", "updated": bool, "installed": "<version>"}
      json::ordered doc = {{"format", kUpdateResultFormat},
                           {"version", kVersion},
                           {"updated", !installed->empty()},
                           {"installed", *installed}};
      console::PrintResult(json::Indented(doc));
    }
    return kExitOk;
  }
  if (installed.status().Is(Status::Kind::kInterrupted)) {
    log::Warning("{}", installed.status().message());
    return kExitInterrupted;
  }
  return installed.status();
}

}  // namespace gleaner::cli
