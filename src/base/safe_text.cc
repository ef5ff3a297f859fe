#include "base/safe_text.h"

#include <fmt/format.h>

#include <cstdint>

namespace gleaner::strings {
namespace {

// The length of the well-formed UTF-8 character at the start of `text` (0 when there is none)
// and its value in `*rune`.
size_t decodeRune(std::string_view text, char32_t* rune) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    *rune = c;
    return 1;
  }
  size_t n;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  char32_t r = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(i) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return n;
}

bool isControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F); }

}  // namespace

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    char32_t r;
    size_t n = decodeRune(text, &r);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

bool IsPlainUtf8(std::string_view text) {
  while (!text.empty()) {
    char32_t r;
    size_t n = decodeRune(text, &r);
    if (n == 0 || isControl(r)) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t r;
    size_t n = decodeRune(text, &r);
    if (n == 0 || isControl(r)) {
      // A control character of two bytes (U+0080 to U+009F) shows both of them.
      size_t shown = n == 0 ? 1 : n;
      for (size_t i = 0; i < shown; ++i) out += fmt::format("\\x{:02x}", static_cast<uint8_t>(text[i]));
      text.remove_prefix(shown);
      continue;
    }
    out.append(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace gleaner::strings
