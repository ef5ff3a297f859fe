#include "draw/text.h"

namespace gleaner::draw {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the sequence a lead byte starts and the allowed range of its second byte (the
// ranges exclude overlong forms, surrogates and values above U+10FFFF); 0 for a byte that cannot
// start a sequence.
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

bool isNoncharacter(char32_t cp) { return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE; }

}  // namespace

std::string SafeText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      if (c == '\t') {
        out += "    ";
      } else {
        out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
      }
      ++i;
      continue;
    }
    Lead lead = leadOf(c);
    if (lead.length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take continuation bytes while they are allowed; the first one that is not ends the
    // ill-formed part, which becomes one replacement, and starts the next character.
    char32_t cp = c & (0x7F >> lead.length);
    size_t j = i + 1;
    bool complete = true;
    for (int k = 1; k < lead.length; ++k, ++j) {
      unsigned char low = k == 1 ? lead.low : 0x80;
      unsigned char high = k == 1 ? lead.high : 0xBF;
      if (j >= bytes.size() || static_cast<unsigned char>(bytes[j]) < low ||
          static_cast<unsigned char>(bytes[j]) > high) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(bytes[j]) & 0x3F);
    }
    if (!complete || isNoncharacter(cp)) {
      out += kReplacement;
    } else if (cp <= 0x9F) {
      out += '?';  // C1 control character
    } else {
      out.append(bytes.substr(i, j - i));
    }
    i = j;
  }
  return out;
}

}  // namespace gleaner::draw
