// The tool's results on standard output (the runtime list, the not-found listing, summaries,
// progress marks). Results hold text that others wrote, so every line passes the text cleaner
// (text::Policy::kFile: line feeds stay, every other control character and every byte that is not
// UTF-8 is shown as \xNN) on its way out. Thread-safe: each call writes its text in one piece.
#pragma once

#include <string_view>

namespace gleaner::console {

// Writes `text`, cleaned, to standard output and flushes it. A value inside a line that could
// hold a line feed of its own (a path, a name) is cleaned by the caller with
// text::Policy::kTerminal first, so that it cannot start a line of its own.
void Print(std::string_view text);

}  // namespace gleaner::console
