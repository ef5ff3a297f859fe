#include <cstdio>

#include "base/exit_codes.h"
#include "base/logger.h"
#include "base/settings.h"
#include "cli/commands.h"
#include "collection/selection.h"
#include "patchtool/patching_tool.h"
#include "platform/terminal.h"

namespace gleaner::cli {
namespace {

// The runtime to check, after the explicit home's check; nothing when a pid matched no runtime
// (the report was given).
std::optional<discovery::VornProcess> chooseTarget(const platform::Env& env, const PatchConflictFlags& f) {
  if (!f.jdk_home.empty() && !f.vorn_home.empty()) {
    discovery::VornProcess vp;
    vp.VornHome = f.vorn_home;
    vp.JavaHome = f.jdk_home;
    vp.JavaSdkHome = f.jdk_home;
    return vp;
  }
  auto found = collection::PidOrPrompt(env, f.pid, collection::EmptyListReport::kNoneDetected);
  if (!found.ok()) log::Fatal("{}", found.status().message());
  std::optional<discovery::VornProcess> vp = std::move(*found);
  if (!vp) return std::nullopt;
  collection::ApplyExplicitOverrides(*vp, f.jdk_home, f.vorn_home);
  return vp;
}

}  // namespace

int RunPatchConflict(const Session& session, const PatchConflictFlags& flags) {
  if (!flags.vorn_home.empty()) {
    if (Status home = collection::CheckExplicitHome(flags.vorn_home); !home.ok())
      log::Fatal("{}", home.message());
  }
  // Nothing is fetched or run without a digest to hold the tool to; the user learns it before
  // choosing a runtime.
  Result<patchtool::ToolSource> source = patchtool::SourceFromSettings(settings::Current());
  if (!source.ok()) log::Fatal("Can't run jar {}, {}", patchtool::kJarName, source.status().message());
  std::optional<discovery::VornProcess> target = chooseTarget(session.env, flags);
  if (!target) return kExitOk;

  std::unique_ptr<platform::FileSystem> files = platform::NewPosixFileSystem();
  Result<patchtool::PrivateCopy> tool = patchtool::PrepareTool(*files, flags.workdir, *source);
  if (!tool.ok()) log::Fatal("{}", tool.status().message());
  Result<patchtool::ToolReport> report =
      patchtool::executePatchingTool(session.env, *target, tool->path(), *source);
  if (!report.ok()) log::Fatal("Can't run jar {}, {}", patchtool::kJarName, report.status().message());
  std::string text = patchtool::VerdictText(*report, platform::StdoutShowsColours());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace gleaner::cli
