#include "collection/selection.h"

#include <cstdio>
#include <filesystem>

#include "base/console_output.h"
#include "base/logger.h"
#include "base/strings.h"
#include "base/text_cleaner.h"
#include "discovery/detection.h"
#include "fsutil/paths.h"
#include "prompt/prompt.h"

namespace gleaner::collection {

Status CheckExplicitHome(const std::string& home) {
  std::error_code ec;
  auto launcher = fsutil::JoinPath({home, "bin/vorn"});
  if (std::filesystem::status(launcher, ec).type() == std::filesystem::file_type::not_found) {
    return Status::Errorf("Explicit Vorn home {} is not valid.", home);
  }
  return Status::Ok();
}

std::optional<discovery::VornProcess> FindByPid(const std::vector<discovery::VornProcess>& detected,
                                                int32_t pid, EmptyListReport empty_report) {
  for (const auto& p : detected) {
    if (p.Pid == pid) return p;
  }
  log::Error("Process ID {} not found or it's not a Vorn process.\n", pid);
  if (detected.empty() && empty_report == EmptyListReport::kNoneDetected) {
    log::Info("No available Vorn processes detected.");
    return std::nullopt;
  }
  log::Info("Available Vorn processes:");
  for (const auto& p : detected) {
    log::Debug("{}", p.DebugString());
    console::Print(fmt::format("{} {}\n", p.Pid, text::Clean(p.VornHome, text::Policy::kTerminal)));
  }
  return std::nullopt;
}

std::optional<discovery::VornProcess> LookupPid(const platform::Env& env, int32_t pid,
                                                EmptyListReport empty_report) {
  return FindByPid(discovery::DetectVornProcesses(env), pid, empty_report);
}

void ApplyExplicitOverrides(discovery::VornProcess& process, const std::string& jdk_home,
                            const std::string& vorn_home) {
  if (!jdk_home.empty()) {
    log::Info("Using explicit JDK home {}, instead of {}.", jdk_home, process.JavaSdkHome);
    process.JavaSdkHome = jdk_home;
  }
  if (!vorn_home.empty()) {
    log::Info("Using explicit Vorn home {}, instead of {}.", vorn_home, process.VornHome);
    process.VornHome = vorn_home;
  }
}

std::vector<std::string> runtimeChoices(const std::vector<discovery::VornProcess>& detected) {
  std::vector<std::string> choices;
  for (size_t i = 0; i < detected.size(); ++i) {
    log::Debug("{}", detected[i].ToJSON());
    choices.push_back(fmt::format("{} | PID {} - Vorn Home {}", i, detected[i].Pid, detected[i].VornHome));
  }
  return choices;
}

Result<size_t> parseSelection(const std::string& choice, size_t count) {
  std::string_view number = strings::TrimSpace(std::string_view(choice).substr(0, choice.find('|')));
  std::optional<int64_t> value = strings::ParseInt(number);
  if (!value) return Status::Errorf("Error parsing selection, parsing \"{}\": invalid syntax", number);
  if (*value < 0 || static_cast<uint64_t>(*value) >= count) {
    return Status::Errorf("Error parsing selection, position {} is not in the list", *value);
  }
  return static_cast<size_t>(*value);
}

Result<discovery::VornProcess> selectVornProcess(const platform::Env& env, prompt::Prompter& prompter) {
  std::vector<discovery::VornProcess> detected = discovery::DetectVornProcesses(env);
  if (detected.empty())
    return Status::Error("No running Vorn runtime detected. Make sure the process is running");
  prompt::SelectQuestion question;
  question.message = "Vorn Runtime? [use arrows and enter to select]";
  question.options = runtimeChoices(detected);
  question.help = "Choose the Vorn runtime to work with.";
  question.validators = {prompt::Required};
  Result<std::string> answer = prompter.Ask(question);
  if (!answer.ok()) return Status::Error("Can't read option Runtime");
  Result<size_t> position = parseSelection(*answer, detected.size());
  if (!position.ok()) return position.status();
  log::Debug("Vorn process selected {}, &{}", *position, detected[*position].DebugString());
  return detected[*position];
}

Result<std::optional<discovery::VornProcess>> PidOrPrompt(const platform::Env& env, int32_t pid,
                                                          EmptyListReport empty_report) {
  if (pid != 0) {
    log::Debug("Explicit PID {}", pid);
    return LookupPid(env, pid, empty_report);
  }
  prompt::Prompter prompter(*env.terminal);
  Result<discovery::VornProcess> chosen = selectVornProcess(env, prompter);
  if (!chosen.ok()) return chosen.status();
  return std::optional<discovery::VornProcess>(std::move(*chosen));
}

}  // namespace gleaner::collection
