// Texts that come from outside (file names, entry names) checked for their encoding and shown
// safely in logs: a name may hold any bytes but "/" and NUL, among them terminal escapes and
// bytes that are not UTF-8. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace gleaner::strings {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values beyond U+10FFFF).
bool IsValidUtf8(std::string_view text);

// True when `text` is well-formed UTF-8 without control characters (U+0000 to U+001F, U+007F and
// U+0080 to U+009F): a name that any archive reader and terminal shows as it is.
bool IsPlainUtf8(std::string_view text);

// `text` with every control character and every byte that is not part of well-formed UTF-8
// written as \xNN (two lower-case hexadecimal digits); everything else is kept.
std::string Printable(std::string_view text);

}  // namespace gleaner::strings
