/*
 * Produces one runtime record from a detection, the command line and the user's answer. The home
 * and application checks only inspect the file system. FindByPid searches a detection by pid and,
 * on a miss, prints the candidates. AskRuntime builds choices with runtimeChoices, asks through a
 * Prompter and turns the answer back into a detection index with parseSelection. PidOrPrompt looks
 * up a pid other than 0 and otherwise asks the user.
 */
#include "collection/selection.h"

#include <cstdio>
#include <filesystem>

#include "base/console_output.h"
#include "base/logger.h"
#include "base/strings.h"
#include "base/text_cleaner.h"
#include "discovery/detection.h"
#include "fsutil/paths.h"
#include "platform/files.h"
#include "prompt/prompt.h"

namespace gleaner::collection {
namespace {

constexpr char kRuntimeQuestion[] = "Vorn Runtime? [use arrows and enter to select]";
constexpr char kRuntimeHelp[] = "Choose the Vorn runtime to work with.";
constexpr char kRuntimeHelpNotRunning[] =
    "Choose the Vorn runtime to work with. If there are Vorn runtimes installed but not running, select the "
    "corresponding option.\n\t\t\t\t\t\t\t\tUse arrows to move and select an option with Enter key";

}  // namespace

Status CheckExplicitHome(const std::string& home) {
  std::error_code ec;
  auto launcher = fsutil::JoinPath({home, "bin/vorn"});
  // With an error code, a failure other than "not found" (for example a permission error) gives
  // file_type::none, so only a definitely missing launcher is refused.
  if (std::filesystem::status(launcher, ec).type() == std::filesystem::file_type::not_found) {
    return Status::Errorf("Explicit Vorn home {} is not valid: it has no {}.", home, launcher);
  }
  return Status::Ok();
}

Status CheckJdkHome(const std::string& jdk_home, std::span<const std::string_view> tools) {
  const std::string bin = fsutil::JoinPath({jdk_home, "bin"});
  std::vector<std::string> names;
  // The first tool that is a regular file ends the search. `names` therefore holds every tool only
  // when none was found, and an empty `tools` always fails with an empty list.
  for (std::string_view tool : tools) {
    auto info = platform::Stat(fsutil::JoinPath({bin, std::string(tool)}));
    if (info.ok() && info->IsRegular()) return Status::Ok();
    names.emplace_back(tool);
  }
  return Status::Errorf("JDK home {} holds no JDK tools: none of {} in {}", jdk_home,
                        strings::Join(names, ", "), bin);
}

Status CheckApplication(const std::string& vorn_home, const std::string& app) {
  // As written: a cleaned path would hide the ".." that makes the name no application.
  const std::string folder = fsutil::JoinPath({vorn_home, "apps"}) + "/" + app;
  // Names with "/", ".", ".." or an empty name are never looked up. Lstat does not follow links,
  // so a link to a folder is not IsDir and is refused.
  const bool inside = app.find('/') == std::string::npos && app != "." && app != ".." && !app.empty();
  auto info = inside ? platform::Lstat(folder) : Result<platform::FileStat>(Status::Error("not inside"));
  if (info.ok() && info->IsDir()) return Status::Ok();
  return Status::Errorf("Application {} not found: no folder {}", app, folder);
}

Result<discovery::VornProcess> FindByPid(const std::vector<discovery::VornProcess>& detected, int32_t pid,
                                         EmptyListReport empty_report) {
  for (const auto& p : detected) {
    if (p.Pid == pid) return p;
  }
  Status not_found = Status::Errorf("Process ID {} not found or it's not a Vorn process.", pid);
  // Only an empty list with kNoneDetected takes this path. With kHeader, an empty list still logs
  // the header and then prints no lines.
  if (detected.empty() && empty_report == EmptyListReport::kNoneDetected) {
    log::Info("No available Vorn processes detected.");
    return not_found;
  }
  log::Info("Available Vorn processes:");
  for (const auto& p : detected) {
    log::Debug("{}", p.DebugString());
    console::Print(fmt::format("{} {}\n", p.Pid, text::Clean(p.VornHome, text::Policy::kTerminal)));
  }
  // Flushes standard output so the printed candidates are written out before the caller reports
  // the error.
  std::fflush(stdout);
  return not_found;
}

Result<discovery::VornProcess> LookupPid(const platform::Env& env, int32_t pid,
                                         EmptyListReport empty_report) {
  return FindByPid(discovery::DetectVornProcesses(env), pid, empty_report);
}

void ApplyExplicitOverrides(discovery::VornProcess& process, const std::string& jdk_home,
                            const std::string& vorn_home) {
  if (!jdk_home.empty() && jdk_home != process.JavaSdkHome) {
    log::Info("Using explicit JDK home {}, instead of {}.", jdk_home, process.JavaSdkHome);
    process.JavaSdkHome = jdk_home;
  }
  if (!vorn_home.empty() && vorn_home != process.VornHome) {
    log::Info("Using explicit Vorn home {}, instead of {}.", vorn_home, process.VornHome);
    process.VornHome = vorn_home;
  }
}

std::vector<std::string> runtimeChoices(const std::vector<discovery::VornProcess>& detected) {
  std::vector<std::string> choices;
  // The index `i` is written first so that parseSelection can map the chosen text back to
  // detected[i].
  for (size_t i = 0; i < detected.size(); ++i) {
    log::Debug("{}", detected[i].ToJSON());
    choices.push_back(fmt::format("{} | PID {} - Vorn Home {}", i, detected[i].Pid, detected[i].VornHome));
  }
  return choices;
}

Result<size_t> parseSelection(const std::string& choice, size_t count) {
  // For "2 | PID 4711 - Vorn Home /opt/vorn" the text before "|" is "2 ", trimmed to "2", giving
  // 2. Without a "|", find returns npos and the whole text is read.
  std::string_view number = strings::TrimSpace(std::string_view(choice).substr(0, choice.find('|')));
  std::optional<int64_t> value = strings::ParseInt(number);
  if (!value) return Status::Errorf("Error parsing selection, parsing \"{}\": invalid syntax", number);
  // The negative check comes before the unsigned cast. With count 3, a value of 3 is refused.
  if (*value < 0 || static_cast<uint64_t>(*value) >= count) {
    return Status::Errorf("Error parsing selection, position {} is not in the list", *value);
  }
  return static_cast<size_t>(*value);
}

Result<std::optional<discovery::VornProcess>> AskRuntime(const platform::Env& env, prompt::Prompter& prompter,
                                                         NotRunningChoice not_running) {
  std::vector<discovery::VornProcess> detected = discovery::DetectVornProcesses(env);
  const bool offered = not_running == NotRunningChoice::kOffered;
  if (detected.empty() && !offered) {
    return Status::Error("No running Vorn runtime detected. Make sure the process is running");
  }
  prompt::SelectQuestion question;
  question.message = kRuntimeQuestion;
  question.options = runtimeChoices(detected);
  // Appended after the runtime choices, so positions 0 to n-1 still match `detected`. With offered
  // and nothing detected, it is the only choice.
  if (offered) question.options.emplace_back(kNotRunningChoice);
  question.help = offered ? kRuntimeHelpNotRunning : kRuntimeHelp;
  question.validators = {prompt::Required};
  Result<std::string> answer = prompter.Ask(question);
  if (!answer.ok()) return prompt::QuestionError(answer.status(), "Can't read option Runtime");
  // Compared before parsing, because this choice has no leading position.
  if (offered && *answer == kNotRunningChoice) return std::optional<discovery::VornProcess>();
  Result<size_t> position = parseSelection(*answer, detected.size());
  if (!position.ok()) return position.status();
  log::Debug("Vorn process selected {}, &{}", *position, detected[*position].DebugString());
  // Moves the record out of the local detection, which is discarded on return.
  return std::optional<discovery::VornProcess>(std::move(detected[*position]));
}

Result<discovery::VornProcess> PidOrPrompt(const platform::Env& env, int32_t pid,
                                           EmptyListReport empty_report) {
  if (pid != 0) {
    log::Debug("Explicit PID {}", pid);
    return LookupPid(env, pid, empty_report);
  }
  // The question is asked on the terminal that `env` provides.
  prompt::Prompter prompter(*env.terminal);
  Result<std::optional<discovery::VornProcess>> chosen =
      AskRuntime(env, prompter, NotRunningChoice::kNotOffered);
  if (!chosen.ok()) return chosen.status();
  // With kNotOffered, AskRuntime returns either an error or a parsed record, never an empty
  // optional, so the double dereference holds a value.
  return std::move(**chosen);
}

}  // namespace gleaner::collection
