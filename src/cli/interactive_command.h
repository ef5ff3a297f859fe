// The interactive command: terminal questions choose the runtime (or a runtime home when it is
// not running), the options, the log limits, the application and the packaging; the answers feed
// the same collection run and packaging as download. Runs once, on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "cli/commands.h"
#include "discovery/vorn_process.h"
#include "prompt/prompt.h"

namespace gleaner::cli {

// The answers to the questions.
struct selectionAnswer {
  std::vector<std::string> info;       // chosen option keys, sorted
  bool running = false;                // a detected runtime was chosen
  discovery::VornProcess vornProcess;  // the chosen record, or one built for a runtime not running
  bool compress = false;
  std::string split;              // empty when compression was declined
  int64_t logFilesMaxAge = 0;     // 0 when not asked
  int64_t logFilesTotalSize = 0;  // 0 when not asked
  std::string appname;            // empty: every application
};

// Asks the questions in order (the runtime question is collection::AskRuntime with the
// not-running choice); `flags` gives the defaults, and a typed runtime home becomes its
// vorn_home. Prints the option summary line on standard output. Returns the answers, or: the
// interrupt error unchanged when the user pressed Ctrl-C, "Can't read option <name>, <cause>"
// (prompt::QuestionError) when a question could not be asked (no terminal on standard input: at
// the first question), "Error parsing selection, <cause>", or "Vorn home <home> is not valid."
// for a typed home that is not a folder.
Result<selectionAnswer> chooseOptions(const platform::Env& env, prompt::Prompter& prompter,
                                      InteractiveFlags* flags);

// Validator of the numeric questions: refuses with "not number" a non-empty text that is not all
// decimal digits, or whose value does not fit a signed 64-bit number.
Status number(const prompt::Answer& answer);

}  // namespace gleaner::cli
