// The one cleaner of text that others wrote (process command lines, file and thread names, the
// output of child programs, answers from the network) before the tool shows, logs, writes or
// draws it. Such text may hold characters that a terminal acts on or that mislead a reader:
// C0 controls (U+0000 to U+001F), DEL (U+007F), C1 controls (U+0080 to U+009F, among them CSI),
// the bidirectional embedding, override and isolate controls (U+202A to U+202E, U+2066 to
// U+2069, which reorder what a reader sees), and bytes that are not well-formed UTF-8 (stray
// continuation bytes, cut sequences, overlong forms, surrogates, values beyond U+10FFFF; each
// maximal ill-formed part counts as one). A policy names where the text goes and says what
// becomes of those; every other character passes unchanged. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace gleaner::text {

enum class Policy {
  // One line on a terminal or in a log record: every byte of such a character, and every byte
  // outside well-formed UTF-8, is written as \xNN (two lower-case hexadecimal digits), so that
  // nothing is lost and nothing acts; a tab stays. A line feed is shown too: one line stays one.
  kTerminal,
  // Text of several lines (a tool's output, a changelog) for a terminal, a log or a text file:
  // as kTerminal, but line feeds stay, and a carriage return just before a line feed.
  kFile,
  // A cell of a table, a name in a list: each such character and each ill-formed part becomes
  // one "?" (a tab too), so that every character takes one column.
  kTable,
  // Text for cairo, which draws nothing more once it is given text that is not valid UTF-8 or
  // holds a noncharacter (U+FDD0 to U+FDEF, U+xFFFE, U+xFFFF): each ill-formed part and each
  // noncharacter becomes U+FFFD, a tab four spaces (indented stack lines keep their indent), every
  // other such character "?".
  kDrawing,
};

// `text` cleaned for `policy`. Text without the characters above comes back unchanged.
std::string Clean(std::string_view text, Policy policy);

// True when `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// True when `text` is well-formed UTF-8 without any of the characters above: a name that any
// archive reader and terminal shows as it is.
bool IsPlainUtf8(std::string_view text);

}  // namespace gleaner::text
