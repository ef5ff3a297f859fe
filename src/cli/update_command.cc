#include "base/exit_codes.h"
#include "base/settings.h"
#include "cli/commands.h"
#include "discovery/detection.h"
#include "platform/system.h"
#include "selfupdate/self_update.h"

namespace gleaner::cli {

selfupdate::Environment UpdateEnvironment(platform::FileSystem& files,
                                          std::chrono::milliseconds version_timeout) {
  return selfupdate::Environment{
      .config = selfupdate::UpdaterConfigFrom(settings::Current()),
      .system = platform::DefaultSystem(),
      .files = files,
      .os_release_path = "",
      .detect = [version_timeout] { return discovery::DetectVornProcesses(version_timeout); },
      .ask = [](const prompt::SelectQuestion& question) { return prompt::Ask(question); },
  };
}

int RunUpdate() {
  std::unique_ptr<platform::FileSystem> files = platform::NewPosixFileSystem();
  selfupdate::doUpdate(UpdateEnvironment(*files, discovery::kJavaVersionTimeout), kVersion);
  return kExitOk;
}

}  // namespace gleaner::cli
