// Outside text (thread names, stack frames) made safe and fitted for a console: control characters
// and broken UTF-8 replaced, widths counted in characters, cuts on character boundaries. Pure
// functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gleaner::console_text {

// `text` with every control character (C0, DEL, C1) and every byte that is not part of valid UTF-8
// replaced by "?", so that printing it cannot move the cursor, change colours or retitle a terminal.
std::string Printable(std::string_view text);

// The number of characters (code points) of valid UTF-8 `text`.
size_t Width(std::string_view text);

// `text` cut to at most `width` characters, its end replaced by "..." when cut (to its first
// `width` characters when `width` is below 4).
std::string CutEnd(std::string_view text, size_t width);
// The same, keeping the end of the text and replacing its start by "...".
std::string CutStart(std::string_view text, size_t width);

// `text` followed by spaces up to `width` characters (not cut when wider).
std::string PadRight(std::string_view text, size_t width);
// Spaces up to `width` characters, then `text`.
std::string PadLeft(std::string_view text, size_t width);

}  // namespace gleaner::console_text
