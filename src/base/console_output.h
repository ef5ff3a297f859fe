// The tool's results on standard output (the runtime list, the not-found listing, summaries,
// progress marks). Results hold text that others wrote, so every line passes the text cleaner
// (text::Policy::kFile: line feeds stay, every other control character and every byte that is not
// UTF-8 is shown as \xNN) on its way out. In the JSON mode (--json) standard output holds the
// command's one JSON document and nothing else: what Print is given goes to standard error
// instead. Thread-safe: each call writes its text in one piece.
#pragma once

#include <string_view>

namespace gleaner::console {

// Writes `text`, cleaned, to standard output (standard error in the JSON mode) and flushes it. A
// value inside a line that could hold a line feed of its own (a path, a name) is cleaned by the
// caller with text::Policy::kTerminal first, so that it cannot start a line of its own.
void Print(std::string_view text);

// Turns the JSON mode on or off (off at start). Set once by the command line before a command
// runs.
void SetJsonMode(bool on);
// True in the JSON mode.
bool JsonMode();

// Writes the command's result document `json` (JSON text, which escapes every control character
// itself), ended by a line feed, to standard output and flushes it. Called once, by the command, in the
// JSON mode only.
void PrintResult(std::string_view json);

}  // namespace gleaner::console
