// Texts made safe to draw. cairo refuses any text that is not valid UTF-8 (and the Unicode
// noncharacters) by putting its context into a permanent error state in which it draws nothing
// more; every text this module draws passes through SafeText first. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace gleaner::draw {

// `bytes` as valid UTF-8 that cairo accepts: each maximal ill-formed sequence (stray continuation
// bytes, truncated sequences, overlong forms, surrogates, code points above U+10FFFF) and each
// noncharacter (U+FDD0..U+FDEF, U+xFFFE, U+xFFFF) becomes U+FFFD; a tab becomes four spaces (so
// that indented stack lines keep their indent); every other control character (U+0000..U+001F,
// U+007F, U+0080..U+009F) becomes "?". Valid text passes unchanged.
std::string SafeText(std::string_view bytes);

}  // namespace gleaner::draw
