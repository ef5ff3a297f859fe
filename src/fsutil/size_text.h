// Size texts of the --split flag ("500MB", "10 mb", "1g"): a decimal byte count with an optional
// unit in powers of 1024. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"

namespace gleaner::fsutil {

// Reads a size text: digits, then optional white space, an optional unit (b, byte, k, kb, kilo,
// kilobyte(s), m..., g..., t..., p..., e, eb; letters in any case) and optional white space.
// Refuses "Kb", "Mb", "Gb", "Tb", "Pb" and "Eb" (bit counts), any other unit, a sign, a fraction,
// and values beyond the largest signed 64-bit number; the error says why.
Result<int64_t> ParseSizeText(std::string_view text);

// The chunk size for a size text: the value in bytes, or the largest signed 64-bit value (nothing
// is ever split) when the text is refused (logged at debug level) or zero. Never fails.
int64_t bytesSizeFromString(std::string_view text);

}  // namespace gleaner::fsutil
