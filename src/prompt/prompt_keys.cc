#include "prompt/prompt_keys.h"

namespace gleaner::prompt {
namespace {

enum class Parse { kKey, kIgnored, kIncomplete };

// Length of the UTF-8 character that starts with `lead` (1 for a stray continuation byte).
size_t utf8Length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

KeyKind finalToKind(char final_byte, bool* known) {
  *known = true;
  switch (final_byte) {
    case 'A':
      return KeyKind::kUp;
    case 'B':
      return KeyKind::kDown;
    case 'C':
      return KeyKind::kRight;
    case 'D':
      return KeyKind::kLeft;
    case 'H':
      return KeyKind::kHome;
    case 'F':
      return KeyKind::kEnd;
    default:
      *known = false;
      return KeyKind::kEscape;
  }
}

KeyKind tildeToKind(std::string_view params, bool* known) {
  *known = true;
  if (params == "1" || params == "7") return KeyKind::kHome;
  if (params == "4" || params == "8") return KeyKind::kEnd;
  if (params == "3") return KeyKind::kDelete;
  if (params == "5") return KeyKind::kPageUp;
  if (params == "6") return KeyKind::kPageDown;
  *known = false;
  return KeyKind::kEscape;
}

// Parses the escape sequence at the start of `in` (which starts with ESC); sets *used.
Parse parseEscape(std::string_view in, Key* key, size_t* used) {
  if (in.size() == 1) return Parse::kIncomplete;
  char intro = in[1];
  if (intro == 'O') {  // SS3: application-mode arrows, Home and End
    if (in.size() < 3) return Parse::kIncomplete;
    bool known;
    key->kind = finalToKind(in[2], &known);
    *used = 3;
    return known ? Parse::kKey : Parse::kIgnored;
  }
  if (intro != '[') {  // Alt+key: drop the ESC, keep the key
    key->kind = KeyKind::kEscape;
    *used = 1;
    return Parse::kKey;
  }
  // CSI: parameter and intermediate bytes, then one final byte in 0x40..0x7E.
  for (size_t i = 2; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c >= 0x40 && c <= 0x7E) {
      *used = i + 1;
      bool known;
      std::string_view params = in.substr(2, i - 2);
      if (c == '~') {
        key->kind = tildeToKind(params, &known);
      } else {
        key->kind = finalToKind(static_cast<char>(c), &known);
      }
      return known ? Parse::kKey : Parse::kIgnored;
    }
    if (c < 0x20 || c > 0x3F) {  // not a CSI byte: drop what was read so far
      *used = i;
      return Parse::kIgnored;
    }
  }
  return Parse::kIncomplete;
}

}  // namespace

std::vector<Key> KeyDecoder::Feed(std::string_view bytes) {
  pending_.append(bytes);
  std::string_view in = pending_;
  std::vector<Key> keys;
  size_t pos = 0;
  while (pos < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[pos]);
    std::string_view rest = in.substr(pos);
    if (c == 0x1b) {
      Key key;
      size_t used = 0;
      Parse p = parseEscape(rest, &key, &used);
      if (p == Parse::kIncomplete) {
        // A lone ESC at the end of a read is the Escape key; a cut sequence waits for more.
        if (rest.size() == 1) {
          keys.push_back(Key{KeyKind::kEscape, ""});
          pos += 1;
          continue;
        }
        break;
      }
      if (p == Parse::kKey) keys.push_back(key);
      pos += used;
      continue;
    }
    if (c == '\r' || c == '\n') {
      keys.push_back(Key{KeyKind::kEnter, ""});
      pos += (c == '\r' && rest.size() > 1 && rest[1] == '\n') ? 2 : 1;
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      switch (c) {
        case 0x03:
          keys.push_back(Key{KeyKind::kInterrupt, ""});
          break;
        case 0x04:
          keys.push_back(Key{KeyKind::kEndOfInput, ""});
          break;
        case 0x08:
        case 0x7f:
          keys.push_back(Key{KeyKind::kBackspace, ""});
          break;
        case 0x09:
          keys.push_back(Key{KeyKind::kTab, ""});
          break;
        case 0x15:
          keys.push_back(Key{KeyKind::kClearLine, ""});
          break;
        default:
          break;
      }
      pos += 1;
      continue;
    }
    size_t len = utf8Length(c);
    if (rest.size() < len) break;  // the rest of the character comes with the next read
    keys.push_back(Key{KeyKind::kChar, std::string(rest.substr(0, len))});
    pos += len;
  }
  pending_.erase(0, pos);
  return keys;
}

std::vector<Key> DecodeKeys(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<Key> keys = decoder.Feed(bytes);
  // A trailing cut sequence has nothing more to wait for.
  return keys;
}

}  // namespace gleaner::prompt
