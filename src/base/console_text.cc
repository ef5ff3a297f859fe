#include "base/console_text.h"

namespace gleaner::console_text {
namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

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
