#include "base/console_text.h"

namespace gleaner::console_text {
namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of `s` and its code point; 0 when invalid.
size_t sequence(std::string_view s, char32_t* cp) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || len > s.size()) return 0;
  char32_t v = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (size_t i = 1; i < len; ++i) {
    if (!continuation(b(i))) return 0;
    v = (v << 6) | (b(i) & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not valid UTF-8.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return 0;
  *cp = v;
  return len;
}

// Byte offset after the first `n` characters of `text`.
size_t offsetOf(std::string_view text, size_t n) {
  size_t i = 0;
  while (i < text.size() && n > 0) {
    ++i;
    while (i < text.size() && continuation(static_cast<unsigned char>(text[i]))) ++i;
    --n;
  }
  return i;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    size_t len = sequence(text, &cp);
    if (len == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      out += '?';
      len = len == 0 ? 1 : len;
    } else {
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  return out;
}

size_t Width(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return n;
}

std::string CutEnd(std::string_view text, size_t width) {
  if (Width(text) <= width) return std::string(text);
  if (width < 4) return std::string(text.substr(0, offsetOf(text, width)));
  return std::string(text.substr(0, offsetOf(text, width - 3))) + "...";
}

std::string CutStart(std::string_view text, size_t width) {
  size_t have = Width(text);
  if (have <= width) return std::string(text);
  if (width < 4) return std::string(text.substr(offsetOf(text, have - width)));
  return "..." + std::string(text.substr(offsetOf(text, have - (width - 3))));
}

std::string PadRight(std::string_view text, size_t width) {
  std::string out(text);
  size_t have = Width(text);
  if (have < width) out.append(width - have, ' ');
  return out;
}

std::string PadLeft(std::string_view text, size_t width) {
  size_t have = Width(text);
  std::string out(have < width ? width - have : 0, ' ');
  out += text;
  return out;
}

}  // namespace gleaner::console_text
