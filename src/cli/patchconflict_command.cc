#include <cstdio>

#include "base/console_output.h"
#include "base/exit_codes.h"
#include "base/json.h"
#include "base/logger.h"
#include "base/settings.h"
#include "cli/commands.h"
#include "collection/selection.h"
#include "patchtool/patching_tool.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "prompt/prompt.h"

namespace gleaner::cli {
namespace {

constexpr int kPatchResultFormat = 1;

// The runtime to check, after the explicit home's check: both homes when both are given (no
// detection), otherwise the one -p names or the one chosen at the runtime question.
Result<discovery::VornProcess> chooseTarget(const platform::Env& env, const PatchConflictFlags& f) {
  if (!f.jdk_home.empty() && !f.vorn_home.empty())
    return discovery::VornProcess::NotRunning(f.vorn_home, f.jdk_home);
  Result<discovery::VornProcess> vp =
      collection::PidOrPrompt(env, f.pid, collection::EmptyListReport::kNoneDetected);
  if (!vp.ok()) return vp.status();
  collection::ApplyExplicitOverrides(*vp, f.jdk_home, f.vorn_home);
  return vp;
}

// The failure of a step, in the command's words, keeping its kind.
Status cantRun(const Status& cause) {
  return Status::Make(cause.kind(),
                      fmt::format("Can't run jar {}, {}", patchtool::kJarName, cause.message()));
}

// The command: every failure comes back as its Status, after everything it made (the tool's
// private copy, a partial download) was removed.
Status patchConflict(const Session& session, const PatchConflictFlags& flags) {
  if (!flags.vorn_home.empty()) {
    if (Status home = collection::CheckExplicitHome(flags.vorn_home); !home.ok()) return home;
  }
  if (!flags.jdk_home.empty()) {
    if (Status jdk = collection::CheckJdkHome(flags.jdk_home, collection::kJavaLauncher); !jdk.ok())
      return jdk;
  }
  // Nothing is fetched or run without a digest to hold the tool to; the user learns it before
  // choosing a runtime.
  Result<patchtool::ToolSource> source = patchtool::SourceFromSettings(settings::Current());
  if (!source.ok()) return cantRun(source.status());
  Result<discovery::VornProcess> target = chooseTarget(session.env, flags);
  if (!target.ok()) return target.status();

  // Ctrl-C stops the download or the tool, and the command ends through its own clean-up.
  std::stop_source stop;
  auto watch = platform::InterruptWatch::Start([&stop] {
    if (stop.request_stop()) log::Warning("Interrupted: stopping the patch check");
  });
  if (!watch.ok()) log::Debug("Ctrl-C will end the process: {}", watch.status().message());
  std::unique_ptr<platform::FileSystem> files = platform::NewPosixFileSystem();
  Result<patchtool::PrivateCopy> tool =
      patchtool::PrepareTool(*files, flags.workdir, *source, stop.get_token());
  if (!tool.ok()) return tool.status();
  Result<patchtool::ToolReport> report =
      patchtool::executePatchingTool(session.env, *target, tool->path(), stop.get_token());
  if (!report.ok()) return cantRun(report.status());
  if (console::JsonMode()) {
    // {"format": 1, "verdict": "no conflict" | "conflict detected", "clashes": bool, "output": "..."}
    json::ordered doc = {{"format", kPatchResultFormat},
                         {"verdict", report->clashes ? "conflict detected" : "no conflict"},
                         {"clashes", report->clashes},
                         {"output", report->output}};
    console::PrintResult(json::Indented(doc));
    return Status::Ok();
  }
  std::string text = patchtool::VerdictText(*report, platform::StdoutShowsColours());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return Status::Ok();
}

}  // namespace

Result<int> RunPatchConflict(const Session& session, const PatchConflictFlags& flags) {
  Status checked = patchConflict(session, flags);
  if (checked.ok()) return kExitOk;
  if (prompt::IsInterrupt(checked)) return EndOn(checked);
  if (checked.Is(Status::Kind::kInterrupted)) {
    log::Warning("{}", checked.message());
    return kExitInterrupted;
  }
  return checked;
}

}  // namespace gleaner::cli
