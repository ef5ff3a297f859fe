#include "base/exit_codes.h"
#include "base/logger.h"
#include "base/settings.h"
#include "cli/commands.h"
#include "discovery/detection.h"
#include "platform/system.h"
#include "selfupdate/self_update.h"

namespace gleaner::cli {

selfupdate::Environment UpdateEnvironment(const platform::Env& env, platform::FileSystem& files,
                                          std::chrono::milliseconds version_timeout) {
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
  Status updated =
      selfupdate::doUpdate(UpdateEnvironment(session.env, *files, discovery::kJavaVersionTimeout), kVersion);
  if (updated.ok()) return kExitOk;
  if (updated.Is(Status::Kind::kInterrupted)) {
    log::Warning("{}", updated.message());
    return kExitInterrupted;
  }
  return updated;
}

}  // namespace gleaner::cli
