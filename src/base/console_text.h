// Text fitted for a console's columns: widths counted in characters, cuts on character boundaries,
// padding. Text from outside is cleaned first (text::Clean with Policy::kTable, one column per
// character). Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gleaner::console_text {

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
