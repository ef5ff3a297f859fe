// The selection steps that the working commands share to obtain one runtime record: the checks of
// the explicit runtime home, JDK home and application, the lookup by process id with its
// not-found report, the explicit overrides of the detected homes, and the one terminal question
// that lets the user pick a runtime. Run once per command on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "discovery/vorn_process.h"
#include "platform/env.h"
#include "prompt/prompt.h"

namespace gleaner::collection {

// Ok when <home>/bin/vorn may exist (only a definite "does not exist" fails); otherwise the error
// "Explicit Vorn home <home> is not valid." with the home as written.
Status CheckExplicitHome(const std::string& home);

// The JDK tools that attach to a running JVM, and the launcher the patch tool runs on.
inline constexpr std::string_view kAttachTools[] = {"jcmd", "jstack", "jmap"};
inline constexpr std::string_view kJavaLauncher[] = {"java"};

// Ok when <jdk_home>/bin holds at least one of `tools` (a file of that name, links followed);
// otherwise "JDK home <jdk_home> holds no JDK tools: none of <tools, comma-separated> in
// <jdk_home>/bin".
Status CheckJdkHome(const std::string& jdk_home, std::span<const std::string_view> tools);

// Ok when `app` names a folder directly inside <vorn_home>/apps (no "/", "." or ".."; a link is
// not an application); otherwise "Application <app> not found: no folder <vorn_home>/apps/<app>".
Status CheckApplication(const std::string& vorn_home, const std::string& app);

// How the not-found report lists the runtimes when none is running.
enum class EmptyListReport {
  kHeader,        // "Available Vorn processes:" and no lines (download)
  kNoneDetected,  // "No available Vorn processes detected." instead (profile, patchconflict)
};

// The first record of `detected` with the pid. Otherwise the not-found report: the info record
// "Available Vorn processes:" and one "<pid> <home>" line per runtime on standard output (each
// preceded by its debug record), and the error "Process ID <pid> not found or it's not a Vorn
// process." for the command to end with.
Result<discovery::VornProcess> FindByPid(const std::vector<discovery::VornProcess>& detected, int32_t pid,
                                         EmptyListReport empty_report);
// FindByPid over a fresh detection.
Result<discovery::VornProcess> LookupPid(const platform::Env& env, int32_t pid, EmptyListReport empty_report);

// Replaces JavaSdkHome and then VornHome with the explicit values that are not empty, logging
// "Using explicit JDK home {}, instead of {}." / "Using explicit Vorn home {}, instead of {}.".
void ApplyExplicitOverrides(discovery::VornProcess& process, const std::string& jdk_home,
                            const std::string& vorn_home);

// The choice texts of the runtime question, "<position> | PID <pid> - Vorn Home <home>" per record
// in list order (0-based positions); each record's JSON text is logged at debug level first.
std::vector<std::string> runtimeChoices(const std::vector<discovery::VornProcess>& detected);
// The list position a runtime choice text starts with: the text up to its first "|", trimmed,
// read as a decimal integer below `count`. Error: "Error parsing selection, <reason>".
Result<size_t> parseSelection(const std::string& choice, size_t count);

// The last choice of the runtime question where the runtime may be one that is not running.
inline constexpr std::string_view kNotRunningChoice = "Vorn Runtime is not running";

// Whether the runtime question offers kNotRunningChoice (interactive) or only running runtimes
// (profile, patchconflict).
enum class NotRunningChoice { kOffered, kNotOffered };

// The runtime question "Vorn Runtime? [use arrows and enter to select]" over a fresh detection,
// one choice per runtime (runtimeChoices) and, when offered, kNotRunningChoice last. Returns the
// chosen record, or nothing when kNotRunningChoice was chosen. Errors: the user's interrupt
// unchanged (prompt::IsInterrupt: Ctrl-C, the command ends quietly); "No running Vorn runtime
// detected. Make sure the process is running" when none runs and kNotRunningChoice is not
// offered (nothing is asked); "Can't read option Runtime, <cause>" when the question cannot be
// asked (no terminal on standard input: at once); parseSelection's error.
Result<std::optional<discovery::VornProcess>> AskRuntime(const platform::Env& env, prompt::Prompter& prompter,
                                                         NotRunningChoice not_running);

// The runtime of a command that names it by `pid` or asks for it: with a pid other than 0 (logged
// at debug level as "Explicit PID <pid>"), LookupPid; otherwise AskRuntime without the
// not-running choice on the terminal of `env`. Errors: theirs.
Result<discovery::VornProcess> PidOrPrompt(const platform::Env& env, int32_t pid,
                                           EmptyListReport empty_report);

}  // namespace gleaner::collection
