/*
 * Runs the interactive command: terminal questions fill one selectionAnswer, which then drives the
 * same collection run as download. chooseOptions asks in a fixed order: the runtime, the home when
 * no detected runtime was chosen, the options, the log limits only when "logs" was chosen, the
 * application only when "apps" was chosen, then compression, split and sealing. Each step writes
 * its part of the shared answer and stops the sequence on its first failure. RunInteractive checks
 * the explicit homes before any question, checks the certificates again once every answer is in,
 * and hands the result to CollectionExit.
 */
#include "cli/interactive_command.h"

#include <algorithm>
#include <cstdio>

#include "base/console_output.h"
#include "base/exit_codes.h"
#include "base/logger.h"
#include "base/settings.h"
#include "base/strings.h"
#include "collection/download_options.h"
#include "collection/sealing.h"
#include "collection/selection.h"
#include "collection/work_folder.h"
#include "discovery/detection.h"
#include "discovery/vorn_runtime_helper.h"
#include "fsutil/folder_helper.h"
#include "platform/environment.h"
#include "selfprofile/self_profile.h"

namespace gleaner::cli {
namespace {

// The first choice of the application question; picking it leaves appname empty, which means every
// application.
constexpr char kAllApps[] = "<ALL>";

// The option key a choice text starts with: the text up to the first "|", trimmed.
std::string keyOf(const std::string& choice) {
  // For "logs | the log files", find('|') stops the substring before the bar and trimming gives
  // "logs"; with no bar, find returns npos and the whole text is kept.
  return std::string(strings::TrimSpace(std::string_view(choice).substr(0, choice.find('|'))));
}

// Asks a numeric question with the current value as default.
Result<int64_t> askNumber(prompt::Prompter& prompter, const std::string& message, int64_t current,
                          const std::string& help, const std::string& error_message) {
  // The current value is offered as text, and the number validator refuses anything that is not
  // digits.
  prompt::InputQuestion question{message, std::to_string(current), help, {prompt::Required, number}};
  Result<std::string> answer = prompter.Ask(question);
  // QuestionError keeps an interrupt unchanged and otherwise prefixes the question's name to the
  // cause.
  if (!answer.ok()) return prompt::QuestionError(answer.status(), error_message);
  // Any text ParseInt still rejects becomes 0, the value that turns the limit off.
  return strings::ParseInt(*answer).value_or(0);  // the validator let only digits through
}

// The runtime question, and the home question when the runtime is not running.
Status chooseRuntime(const platform::Env& env, prompt::Prompter& prompter, InteractiveFlags* flags,
                     selectionAnswer* answer) {
  Result<std::optional<discovery::VornProcess>> chosen =
      collection::AskRuntime(env, prompter, collection::NotRunningChoice::kOffered);
  if (!chosen.ok()) return chosen.status();
  // An empty optional is the not-running choice; a value is a detected runtime.
  answer->running = chosen->has_value();
  if (answer->running) {
    answer->vornProcess = std::move(**chosen);
    return Status::Ok();
  }

  // The default home is --vornhome when given, otherwise the VORN_HOME environment variable,
  // otherwise empty.
  std::string default_home =
      flags->vorn_home.empty() ? platform::EnvironmentValue("VORN_HOME").value_or("") : flags->vorn_home;
  prompt::InputQuestion home{"Full path to Vorn runtime (VORN_HOME):",
                             default_home,
                             "Indicate the full path to the Vorn runtime home you want to use to capture the "
                             "information.",
                             {prompt::Required}};
  Result<std::string> typed = prompter.Ask(home);
  if (!typed.ok()) return prompt::QuestionError(typed.status(), "Can't read option Info");
  // A typed home that is not a valid folder ends the questions with a failure.
  if (!fsutil::FolderHelper{*typed}.IsValid()) return Status::Errorf("Vorn home {} is not valid.", *typed);
  // Written back into the caller's flags so that ApplyExplicitOverrides in RunInteractive treats
  // the typed home as explicit.
  flags->vorn_home = *typed;
  answer->vornProcess = discovery::VornProcess::NotRunning(*typed, flags->jdk_home);
  // The version and applications are read from the home, so the application question can list
  // names for a runtime that is not running.
  discovery::FillHomeFacts(answer->vornProcess);
  return Status::Ok();
}

// The options question and the summary line; fills answer->info.
Status chooseInfo(prompt::Prompter& prompter, selectionAnswer* answer) {
  prompt::MultiSelectQuestion question;
  question.message = "Choose the information to extract [use arrows and spacebar to select]:";
  for (collection::DownloadOption option : collection::getDownloadOptions()) {
    // Options that need a running JVM are not offered when no runtime is running.
    if (!answer->running && IsRunningRequired(option)) continue;
    // Each choice reads "<key> | <comment>"; keyOf takes the key back out of the chosen text.
    question.options.push_back(fmt::format("{} | {}", String(option), Comment(option)));
  }
  question.help =
      "Choose the options to download the information from the selected Vorn runtime.\nUse arrows to move, "
      "type "
      "to filter and select/deselect each option with the spacebar";
  // Every offered option starts selected, so accepting the question as shown collects everything
  // offered.
  question.all_selected = true;
  question.page_size = 21;
  question.validators = {prompt::Required};
  Result<std::vector<std::string>> chosen = prompter.Ask(question);
  if (!chosen.ok()) return prompt::QuestionError(chosen.status(), "Can't read option Info");

  answer->info.clear();
  for (const std::string& choice : *chosen) answer->info.push_back(keyOf(choice));
  // Sorting lets chosenKey use binary_search, and the summary line lists the keys in this order.
  std::sort(answer->info.begin(), answer->info.end());
  console::Print(
      fmt::format("Options {} selected: {}\n", answer->info.size(), strings::Join(answer->info, ",")));
  return Status::Ok();
}

bool chosenKey(const selectionAnswer& answer, std::string_view key) {
  // binary_search is correct only because chooseInfo sorted info; a key compares directly with the
  // stored strings.
  return std::binary_search(answer.info.begin(), answer.info.end(), key);
}

// The application question, asked only when the runtime home holds applications.
Status chooseApplication(prompt::Prompter& prompter, selectionAnswer* answer) {
  discovery::VornRuntimeHelper runtime(answer->vornProcess);
  // A failure to list the names counts as no applications, so the question is skipped and appname
  // stays empty.
  std::vector<std::string> names = runtime.GetApplicationNames().value_or({});
  if (names.empty()) return Status::Ok();
  std::sort(names.begin(), names.end());
  prompt::SelectQuestion question;
  question.message = "Application to collect? (default is all the applications):";
  // The all-applications entry comes first, ahead of the sorted names.
  question.options.push_back(kAllApps);
  question.options.insert(question.options.end(), names.begin(), names.end());
  question.help =
      "Select the application names to be collected from apps folder. If you select <ALL>, then all the "
      "application will be included.";
  question.validators = {prompt::Required};
  Result<std::string> chosen = prompter.Ask(question);
  if (!chosen.ok()) return prompt::QuestionError(chosen.status(), "Can't read option App Names");
  answer->appname = *chosen == kAllApps ? "" : *chosen;
  return Status::Ok();
}

// The compression and split questions.
Status choosePackaging(prompt::Prompter& prompter, const InteractiveFlags& flags, selectionAnswer* answer) {
  prompt::ConfirmQuestion compress{
      "Compress the final result in a zip file:", flags.compress, "", {prompt::Required}};
  Result<bool> yes = prompter.Ask(compress);
  if (!yes.ok()) return prompt::QuestionError(yes.status(), "Can't read option Compress");
  answer->compress = *yes;
  // With compression declined, the split question is skipped and split stays empty.
  if (!answer->compress) return Status::Ok();
  prompt::InputQuestion split{"Split the output zip file in chunk of size:",
                              flags.split,
                              "An empty value means no splitting.",
                              {prompt::Required}};
  Result<std::string> size = prompter.Ask(split);
  if (!size.ok()) return prompt::QuestionError(size.status(), "Can't read option Split");
  answer->split = *size;
  return Status::Ok();
}

// The seal question, asked only when neither --seal-to nor the setting names a certificate and
// the zip was chosen; an empty answer leaves the zip unsealed.
Status chooseSealing(const platform::Env& env, const InteractiveFlags& flags, prompt::Prompter& prompter,
                     selectionAnswer* answer) {
  // Skipped when no zip is made or when a certificate is already named by the flag or the setting.
  if (!answer->compress || !flags.seal_to.empty() || !settings::Current().seal_to.empty())
    return Status::Ok();
  // Non-text answers pass; a text is split into recipients and loaded against the clock's current
  // time, so a certificate that fails to load is refused at the question rather than later.
  auto checked = [&env](const prompt::Answer& typed) {
    const std::string* text = std::get_if<std::string>(&typed);
    if (text == nullptr) return Status::Ok();
    return collection::LoadSealRecipients(seal::SplitRecipientList(*text), true, env.clock->Now()).status();
  };
  prompt::InputQuestion question{
      fmt::format("Seal the zip for the certificates (PEM files, separated by '{}'; empty: not sealed):",
                  platform::PathListSeparator()),
      "",
      "Only the holders of the certificates' private keys can open a sealed zip (openssl cms -decrypt). "
      "Give the support team's certificate; an empty answer leaves the zip unsealed.",
      {checked}};
  Result<std::string> typed = prompter.Ask(question);
  if (!typed.ok()) return prompt::QuestionError(typed.status(), "Can't read option SealTo");
  // Recorded even when the typed text is empty.
  answer->seal_to = seal::SplitRecipientList(*typed);
  return Status::Ok();
}

}  // namespace

// Non-text and empty answers pass and are left to the other validators. "12a" fails the digit
// test; "99999999999999999999" passes it, but ParseInt cannot fit it into a signed 64-bit number,
// so it is also refused.
Status number(const prompt::Answer& answer) {
  const std::string* text = std::get_if<std::string>(&answer);
  if (text == nullptr || text->empty()) return Status::Ok();
  bool digits = std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || !strings::ParseInt(*text).has_value()) return Status::Error("not number");
  return Status::Ok();
}

Result<selectionAnswer> chooseOptions(const platform::Env& env, prompt::Prompter& prompter,
                                      InteractiveFlags* flags) {
  selectionAnswer answer;
  // The runtime comes first, because which options are offered depends on whether it is running.
  if (Status st = chooseRuntime(env, prompter, flags, &answer); !st.ok()) return st;
  if (Status st = chooseInfo(prompter, &answer); !st.ok()) return st;
  // The log limits are asked only when "logs" was chosen; otherwise they stay at 0.
  if (chosenKey(answer, "logs")) {
    Result<int64_t> age = askNumber(
        prompter, "Maximum modification age for the logs files gathered (days):", flags->logs_max_age,
        "Set the maximum age in day, for the logs files gathered. A value of 0 disable "
        "this filter.",
        "Can't read option LogFilesMaxAge");
    if (!age.ok()) return age.status();
    answer.logFilesMaxAge = *age;
    Result<int64_t> size = askNumber(
        prompter,
        "Maximum total size for the uncompressed log files collected (Mb):", flags->logs_max_total_size,
        "Set the total size (Mb) for the log files collected. A value of 0 disable this "
        "filter.",
        "Can't read option LogFilesTotalSize");
    if (!size.ok()) return size.status();
    answer.logFilesTotalSize = *size;
  }
  // The application question needs the runtime record filled in by chooseRuntime.
  if (chosenKey(answer, "apps")) {
    if (Status st = chooseApplication(prompter, &answer); !st.ok()) return st;
  }
  if (Status st = choosePackaging(prompter, *flags, &answer); !st.ok()) return st;
  // Sealing comes last because it depends on the compression answer.
  if (Status st = chooseSealing(env, *flags, prompter, &answer); !st.ok()) return st;
  return answer;
}

Result<int> RunInteractive(const Session& session, const InteractiveFlags& given) {
  // A copy is made because chooseRuntime writes a typed home into the flags.
  InteractiveFlags flags = given;
  // The self-profiling of the whole run (--prof cpu or mem), stopped on every return below.
  Result<selfprofile::pprofile> profiling = selfprofile::startInteractiveProfiling(session.globals.prof);
  if (!profiling.ok()) return profiling.status();

  // The explicit home and JDK home are checked before any question, so a bad flag fails without
  // asking anything.
  if (!flags.vorn_home.empty() && !fsutil::FolderHelper{flags.vorn_home}.IsValid()) {
    return Status::Errorf("Explicit Vorn home {} is not valid: it is not a folder.", flags.vorn_home);
  }
  if (!flags.jdk_home.empty()) {
    if (Status jdk = collection::CheckJdkHome(flags.jdk_home, collection::kAttachTools); !jdk.ok())
      return jdk;
  }
  prompt::Prompter prompter(*session.env.terminal);
  Result<selectionAnswer> chosen = chooseOptions(session.env, prompter, &flags);
  // Ctrl-C at a question becomes the interrupted exit; any other failure is the command's failure.
  if (!chosen.ok()) return EndOn(chosen.status());
  selectionAnswer& answer = *chosen;

  // The command's own run settings, initialised like download's; the answers overwrite them.
  collectors::Options options;
  options.LogFilesMaxAge = answer.logFilesMaxAge;
  options.LogFilesTotalSize = answer.logFilesTotalSize;
  options.SelectedAppName = answer.appname;
  // The keys came from the options' own names, so they are parsed back into the same options.
  Result<std::vector<collection::DownloadOption>> list = collection::parseDownloadOptions(answer.info);
  if (!list.ok()) return list.status();
  // The certificates are checked again, now that every answer is in, before anything is collected.
  Result<std::vector<seal::Recipient>> recipients =
      SealRecipients(session.env, answer.seal_to.value_or(flags.seal_to), answer.compress);
  if (!recipients.ok()) return recipients.status();
  // Applied after the questions, so the explicit homes override what the chosen runtime record
  // holds.
  collection::ApplyExplicitOverrides(answer.vornProcess, flags.jdk_home, flags.vorn_home);
  // running_variant is set for both a detected runtime and a typed home.
  return CollectionExit(
      collection::CollectIntoWorkFolder(session.env, options, answer.vornProcess, *list,
                                        collection::CollectRequest{.base = flags.workdir,
                                                                   .compress = answer.compress,
                                                                   .split = answer.split,
                                                                   .running_variant = true,
                                                                   .profiling_mode = session.globals.prof,
                                                                   .command_line = session.command_line,
                                                                   .recipients = *recipients}));
}

}  // namespace gleaner::cli
