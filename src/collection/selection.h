// The selection steps that the working commands share to obtain one runtime record: the check of
// an explicit runtime home, the lookup by process id with its not-found report, and the explicit
// overrides of the detected homes, and the terminal question that lets the user pick a running
// runtime. Run once per command on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "discovery/vorn_process.h"
#include "platform/env.h"
#include "prompt/prompt.h"

namespace gleaner::collection {

// Ok when <home>/bin/vorn may exist (only a definite "does not exist" fails); otherwise the error
// "Explicit Vorn home <home> is not valid." with the home as written.
Status CheckExplicitHome(const std::string& home);
// CheckExplicitHome, ending the process with a fatal record when it fails.
void RequireExplicitHome(const std::string& home);

// How the not-found report lists the runtimes when none is running.
enum class EmptyListReport {
  kHeader,        // "Available Vorn processes:" and no lines (download)
  kNoneDetected,  // "No available Vorn processes detected." instead (profile, patchconflict)
};

// The first record of `detected` with the pid, or none after the not-found report: the error
// record "Process ID <pid> not found or it's not a Vorn process.", the info record "Available Vorn
// processes:" and one "<pid> <home>" line per runtime on standard output (each preceded by its
// debug record).
std::optional<discovery::VornProcess> FindByPid(const std::vector<discovery::VornProcess>& detected,
                                                int32_t pid, EmptyListReport empty_report);
// FindByPid over a fresh detection.
std::optional<discovery::VornProcess> LookupPid(const platform::Env& env, int32_t pid,
                                                EmptyListReport empty_report);

// Replaces JavaSdkHome and then VornHome with the explicit values that are not empty, logging
// "Using explicit JDK home %s, instead of %s." / "Using explicit Vorn home %s, instead of %s.".
void ApplyExplicitOverrides(discovery::VornProcess& process, const std::string& jdk_home,
                            const std::string& vorn_home);

// The choice texts of the runtime question, "<position> | PID <pid> - Vorn Home <home>" per record
// in list order (0-based positions); each record's JSON text is logged at debug level first.
std::vector<std::string> runtimeChoices(const std::vector<discovery::VornProcess>& detected);
// The list position a runtime choice text starts with: the text up to its first "|", trimmed,
// read as a decimal integer below `count`. Error: "Error parsing selection, <reason>".
Result<size_t> parseSelection(const std::string& choice, size_t count);

// Asks the user to pick one of the running runtimes (a fresh detection). Returns the chosen
// record; errors: "No running Vorn runtime detected. Make sure the process is running" when none
// runs, "Can't read option Runtime" when the question cannot be asked (no terminal on standard
// input: at once) or is interrupted, and the error of parseSelection.
Result<discovery::VornProcess> selectVornProcess(const platform::Env& env, prompt::Prompter& prompter);

}  // namespace gleaner::collection
