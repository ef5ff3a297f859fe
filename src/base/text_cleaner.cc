#include "base/text_cleaner.h"

namespace gleaner::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One character of the text, or one maximal ill-formed part of it.
struct Piece {
  size_t length = 1;
  bool valid = false;
  char32_t rune = 0;
};

// The length of the sequence a lead byte starts and the allowed range of its second byte (the
// ranges leave out overlong forms, surrogates and values above U+10FFFF); 0 for a byte that
// cannot start a sequence.
struct Lead {
  int length;
  unsigned char low, high;
};

Lead leadOf(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// The piece at the start of non-empty `text`. An ill-formed part ends at the first byte that
// cannot continue it, which then starts the next piece.
Piece nextPiece(std::string_view text) {
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return {1, true, c};
  const Lead lead = leadOf(c);
  if (lead.length == 0) return {1, false, 0};
  char32_t rune = c & (0x7F >> lead.length);
  size_t at = 1;
  for (; at < static_cast<size_t>(lead.length); ++at) {
    const unsigned char low = at == 1 ? lead.low : 0x80;
    const unsigned char high = at == 1 ? lead.high : 0xBF;
    if (at >= text.size()) return {at, false, 0};
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < low || b > high) return {at, false, 0};
    rune = (rune << 6) | (b & 0x3F);
  }
  return {at, true, rune};
}

// The characters a terminal acts on or that reorder what a reader sees.
bool flagged(char32_t r) {
  return r < 0x20 || (r >= 0x7F && r <= 0x9F) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

bool noncharacter(char32_t r) { return (r >= 0xFDD0 && r <= 0xFDEF) || (r & 0xFFFE) == 0xFFFE; }

void appendEscaped(std::string& out, std::string_view bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

void appendIllFormed(std::string& out, std::string_view bytes, Policy policy) {
  switch (policy) {
    case Policy::kTerminal:
    case Policy::kFile:
      appendEscaped(out, bytes);
      return;
    case Policy::kTable:
      out += '?';
      return;
    case Policy::kDrawing:
      out += kReplacement;
      return;
  }
}

// `rest` is the text after the character, for a carriage return that ends a line.
void appendFlagged(std::string& out, std::string_view bytes, char32_t rune, std::string_view rest,
                   Policy policy) {
  const bool escapes = policy == Policy::kTerminal || policy == Policy::kFile;
  if (rune == '\t' && escapes) {
    out += '\t';
  } else if (rune == '\t' && policy == Policy::kDrawing) {
    out += "    ";
  } else if (policy == Policy::kFile &&
             (rune == '\n' || (rune == '\r' && !rest.empty() && rest[0] == '\n'))) {
    out += static_cast<char>(rune);
  } else if (escapes) {
    appendEscaped(out, bytes);
  } else {
    out += '?';
  }
}

}  // namespace

std::string Clean(std::string_view text, Policy policy) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Piece piece = nextPiece(text);
    const std::string_view bytes = text.substr(0, piece.length);
    text.remove_prefix(piece.length);
    if (!piece.valid) {
      appendIllFormed(out, bytes, policy);
    } else if (flagged(piece.rune)) {
      appendFlagged(out, bytes, piece.rune, text, policy);
    } else if (policy == Policy::kDrawing && noncharacter(piece.rune)) {
      out += kReplacement;
    } else {
      out.append(bytes);
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const Piece piece = nextPiece(text);
    if (!piece.valid) return false;
    text.remove_prefix(piece.length);
  }
  return true;
}

bool IsPlainUtf8(std::string_view text) {
  while (!text.empty()) {
    const Piece piece = nextPiece(text);
    if (!piece.valid || flagged(piece.rune)) return false;
    text.remove_prefix(piece.length);
  }
  return true;
}

}  // namespace gleaner::text
