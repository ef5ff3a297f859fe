// Turns the bytes a terminal sends in raw mode into key events for the prompts: arrows, Enter,
// space, backspace, Ctrl-C and typed characters (a whole UTF-8 character per key). A decoder
// keeps an incomplete escape sequence until the rest arrives. Not thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gleaner::prompt {

enum class KeyKind {
  kChar,  // text holds one typed character (space included)
  kEnter,
  kBackspace,
  kDelete,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kTab,
  kEscape,
  kInterrupt,   // Ctrl-C
  kEndOfInput,  // Ctrl-D
  kClearLine,   // Ctrl-U
};

struct Key {
  KeyKind kind = KeyKind::kChar;
  std::string text;  // the character for kChar, empty otherwise

  bool operator==(const Key&) const = default;
};

class KeyDecoder {
 public:
  // Decodes the bytes of one read. Unknown escape sequences and other control bytes are
  // dropped; an escape sequence cut at the end of the bytes waits for the next call, except a
  // lone ESC, which is the Escape key.
  std::vector<Key> Feed(std::string_view bytes);

 private:
  std::string pending_;
};

// Decodes a whole byte string at once (tests and scripted input).
std::vector<Key> DecodeKeys(std::string_view bytes);

}  // namespace gleaner::prompt
