// Size texts of the --split flag ("500MB", "10 mb", "1g"): a decimal byte count with an optional
// unit in powers of 1024. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace gleaner::fsutil {

// Reads a size text: digits, then optional white space, an optional unit (b, byte, k, kb, kib,
// kilo, kilobyte(s), m..., g..., t..., p..., e, eb, eib; letters in any case) and optional white space.
// Refuses "Kb", "Mb", "Gb", "Tb", "Pb" and "Eb" (bit counts), any other unit, a sign, a fraction,
// and values beyond the largest signed 64-bit number; the error says why.
Result<int64_t> ParseSizeText(std::string_view text);

// The chunk size for a size text: the value in bytes, or the largest signed 64-bit value (nothing
// is ever split) when the text is refused (logged at debug level) or zero. Never fails.
int64_t bytesSizeFromString(std::string_view text);

// A byte count for people: "512 bytes", "2 GiB" when the count is a whole number of the largest
// unit it reaches, else that unit with one decimal ("1.5 MiB"). Never fails.
std::string ByteSizeText(uint64_t bytes);

}  // namespace gleaner::fsutil
