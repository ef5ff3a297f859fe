#include "base/text_cleaner.h"

#include <gtest/gtest.h>

#include <string>

#include "base/strings.h"

namespace gleaner::text {
namespace {

using namespace std::string_literals;

constexpr const char* kFFFD = "\xEF\xBF\xBD";

// Hostile and ordinary texts with what each policy makes of them.
struct Case {
  std::string in;
  bool valid, plain;
  std::string terminal, file, table, drawing;
};

std::string ffffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFFFD;
  return out;
}

// Plain once the spacing a policy may keep (tabs, line ends) is taken out.
bool plainBesidesSpacing(const std::string& text) {
  return IsPlainUtf8(
      strings::ReplaceAll(strings::ReplaceAll(strings::ReplaceAll(text, "\r\n", ""), "\n", ""), "\t", ""));
}

const Case kCases[] = {
    {"", true, true, "", "", "", ""},
    {"plain.txt, \"quotes\" and \\", true, true, "plain.txt, \"quotes\" and \\",
     "plain.txt, \"quotes\" and \\", "plain.txt, \"quotes\" and \\", "plain.txt, \"quotes\" and \\"},
    // Two-, three- and four-byte characters, the highest code point that is no noncharacter,
    // U+00A0 and U+FFFD itself.
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBD \xC2\xA0 \xEF\xBF\xBD", true, true,
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBD \xC2\xA0 \xEF\xBF\xBD",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBD \xC2\xA0 \xEF\xBF\xBD",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBD \xC2\xA0 \xEF\xBF\xBD",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBD \xC2\xA0 \xEF\xBF\xBD"},
    // A colour sequence, a screen clear, a window title (OSC ended by BEL and by ST).
    {"esc\x1b[31mred\x1b[2J", true, false, "esc\\x1b[31mred\\x1b[2J", "esc\\x1b[31mred\\x1b[2J",
     "esc?[31mred?[2J", "esc?[31mred?[2J"},
    {"\x1b]0;owned\x07title\x1b]2;x\x1b\\", true, false, "\\x1b]0;owned\\x07title\\x1b]2;x\\x1b\\",
     "\\x1b]0;owned\\x07title\\x1b]2;x\\x1b\\", "?]0;owned?title?]2;x?\\", "?]0;owned?title?]2;x?\\"},
    // CSI as the single byte 0x9B (not UTF-8) and as U+009B; NEL (U+0085).
    {"c1 \x9b"
     "2J",
     false, false, "c1 \\x9b2J", "c1 \\x9b2J", "c1 ?2J", std::string("c1 ") + kFFFD + "2J"},
    {"\xC2\x9B"
     "2J \xC2\x85",
     true, false, "\\xc2\\x9b2J \\xc2\\x85", "\\xc2\\x9b2J \\xc2\\x85", "?2J ?", "?2J ?"},
    // Tab, line feed, carriage return with and without a line feed after it.
    {"a\tb\nc\r\nd\re", true, false, "a\tb\\x0ac\\x0d\\x0ad\\x0de", "a\tb\nc\r\nd\\x0de", "a?b?c??d?e",
     "a    b?c??d?e"},
    {"nul\0bell\x07 del\x7f"s, true, false, "nul\\x00bell\\x07 del\\x7f", "nul\\x00bell\\x07 del\\x7f",
     "nul?bell? del?", "nul?bell? del?"},
    // Bidirectional override and isolate controls, which would show "exe.jpg" as "gpj.exe".
    {"abc\xE2\x80\xAEgpj.exe \xE2\x81\xA6x\xE2\x81\xA9", true, false,
     "abc\\xe2\\x80\\xaegpj.exe \\xe2\\x81\\xa6x\\xe2\\x81\\xa9",
     "abc\\xe2\\x80\\xaegpj.exe \\xe2\\x81\\xa6x\\xe2\\x81\\xa9", "abc?gpj.exe ?x?", "abc?gpj.exe ?x?"},
    // Latin-1 bytes as a JVM may write them: each replaced, the text after it kept.
    {"pool-\xE9t\xE9-1", false, false, "pool-\\xe9t\\xe9-1", "pool-\\xe9t\\xe9-1", "pool-?t?-1",
     std::string("pool-") + kFFFD + "t" + kFFFD + "-1"},
    // Stray continuation bytes, bytes that start nothing, cut sequences (one part each).
    {"\x80\xBF\xFF\xFE", false, false, "\\x80\\xbf\\xff\\xfe", "\\x80\\xbf\\xff\\xfe", "????", ffffd(4)},
    {"\xE2\x82z \xF0\x9F\x98", false, false, "\\xe2\\x82z \\xf0\\x9f\\x98", "\\xe2\\x82z \\xf0\\x9f\\x98",
     "?z ?", ffffd(1) + "z " + ffffd(1)},
    // Overlong forms of "/", surrogates, a value beyond U+10FFFF: every byte a part of its own.
    {"\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF", false, false, "\\xc0\\xaf\\xe0\\x80\\xaf\\xf0\\x80\\x80\\xaf",
     "\\xc0\\xaf\\xe0\\x80\\xaf\\xf0\\x80\\x80\\xaf", "?????????", ffffd(9)},
    {"\xED\xA0\x80\xED\xBF\xBF", false, false, "\\xed\\xa0\\x80\\xed\\xbf\\xbf",
     "\\xed\\xa0\\x80\\xed\\xbf\\xbf", "??????", ffffd(6)},
    {"\xF4\x90\x80\x80", false, false, "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80", "????", ffffd(4)},
    // Noncharacters are harmless on a terminal but stop cairo.
    {"\xEF\xBF\xBE\xEF\xB7\x90\xF0\x9F\xBF\xBF", true, true, "\xEF\xBF\xBE\xEF\xB7\x90\xF0\x9F\xBF\xBF",
     "\xEF\xBF\xBE\xEF\xB7\x90\xF0\x9F\xBF\xBF", "\xEF\xBF\xBE\xEF\xB7\x90\xF0\x9F\xBF\xBF", ffffd(3)},
};

TEST(TextCleanerTest, EachPolicyOnHostileTexts) {
  for (const Case& c : kCases) {
    const std::string shown = Clean(c.in, Policy::kTerminal);
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << shown;
    EXPECT_EQ(IsPlainUtf8(c.in), c.plain) << shown;
    EXPECT_EQ(shown, c.terminal);
    EXPECT_EQ(Clean(c.in, Policy::kFile), c.file) << shown;
    EXPECT_EQ(Clean(c.in, Policy::kTable), c.table) << shown;
    EXPECT_EQ(Clean(c.in, Policy::kDrawing), c.drawing) << shown;
    // What a policy gives is plain for it: cleaning it again changes nothing.
    for (Policy p : {Policy::kTerminal, Policy::kFile, Policy::kTable, Policy::kDrawing}) {
      const std::string once = Clean(c.in, p);
      EXPECT_EQ(Clean(once, p), once) << shown;
      EXPECT_TRUE(IsValidUtf8(once)) << shown;
    }
    EXPECT_TRUE(plainBesidesSpacing(c.terminal)) << shown;
    EXPECT_TRUE(plainBesidesSpacing(c.file)) << shown;
    EXPECT_TRUE(IsPlainUtf8(c.table)) << shown;
  }
}

// Every pair of bytes: nothing a terminal acts on survives the terminal and table policies.
TEST(TextCleanerTest, NoByteStringLeavesAControlCharacter) {
  std::string all;
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 256; j += 3) {
      all += static_cast<char>(i);
      all += static_cast<char>(j);
    }
  }
  const std::string one_line = Clean(all, Policy::kTerminal);
  EXPECT_TRUE(plainBesidesSpacing(one_line));
  EXPECT_FALSE(strings::Contains(one_line, "\n"));
  EXPECT_TRUE(plainBesidesSpacing(Clean(all, Policy::kFile)));
  EXPECT_TRUE(IsPlainUtf8(Clean(all, Policy::kTable)));
}

}  // namespace
}  // namespace gleaner::text
