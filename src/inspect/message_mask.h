// Log messages with their variable parts masked, so that the same message logged with other
// numbers, ids, addresses or times reads the same: every run of letters and digits that holds a
// digit (a number, a hexadecimal id, "0x7f3a", a time's parts, "db-3"'s 3) or is eight or more
// hexadecimal letters ("accfecfd") becomes "#", and a run
// of spaces and tabs one space. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace gleaner::inspect {

// `text` masked, at most `max_bytes` of it (a longer text is cut, on a character boundary).
std::string MaskMessage(std::string_view text, size_t max_bytes = 512);

}  // namespace gleaner::inspect
