// The one process-wide leveled logger. Each record is one coloured line on standard error:
// ESC[<colour>m, the level cut to four letters, ESC[0m, "[" seconds since start (4 digits) "]",
// a space, the message padded to 44 characters, a space and a newline. Without colours
// (SetColours(false): NO_COLOR, TERM=dumb) the level is written without its escapes. Thread-safe.
//
// Messages carry text that others wrote (command lines, file names, tools' output, answers from
// the network), so every message passes the text cleaner (text::Policy::kFile) before it is
// written: control characters other than tab are shown as \xNN, bytes that are not UTF-8 too,
// and nothing in a message can drive the terminal. Only the record's own colour escapes and its
// final newline are the logger's. A message of several lines keeps its lines, but each line after
// the first starts with eleven spaces (under the message's first character): a record always
// begins at the start of a line and a continuation line never does, so that no text inside a
// message can pass for a record of its own.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace gleaner::log {

enum class Level { kPanic = 0, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

// Shows records at or above `level` (kInfo by default; kTrace shows everything).
void SetLevel(Level level);
bool Enabled(Level level);

// Writes records with (the default) or without their colour escapes.
void SetColours(bool on);

// Formats one record exactly as it is written (without writing it). Exposed for tests.
std::string FormatRecord(Level level, double seconds_since_start, std::string_view message,
                         bool colours = true);

// Writes one record when its level passes the threshold. One trailing line end ("\n" or "\r\n")
// of the message is dropped.
void Write(Level level, std::string_view message);

// Redirects records (for tests); an empty function restores standard error.
void SetSink(std::function<void(std::string_view line)> sink);

// Runs before the process ends on a fatal record (the prompt module restores the terminal here).
// Several hooks may be added; they run in reverse order of addition.
void AddFatalHook(std::function<void()> hook);

// Logs at fatal level, runs the fatal hooks, flushes standard output and error, and ends the
// process with exit code 1 at once, without unwinding: only for a state in which the process must
// not go on. A command that fails returns its Status instead (cli::Main writes the fatal record).
[[noreturn]] void FatalMessage(std::string_view message);

template <typename... Args>
void Error(fmt::format_string<Args...> f, Args&&... args) {
  if (Enabled(Level::kError)) Write(Level::kError, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void Warning(fmt::format_string<Args...> f, Args&&... args) {
  if (Enabled(Level::kWarning)) Write(Level::kWarning, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void Info(fmt::format_string<Args...> f, Args&&... args) {
  if (Enabled(Level::kInfo)) Write(Level::kInfo, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void Debug(fmt::format_string<Args...> f, Args&&... args) {
  if (Enabled(Level::kDebug)) Write(Level::kDebug, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
[[noreturn]] void Fatal(fmt::format_string<Args...> f, Args&&... args) {
  FatalMessage(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace gleaner::log
