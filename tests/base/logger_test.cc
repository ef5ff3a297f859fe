#include "base/logger.h"

#include <gtest/gtest.h>

namespace gleaner::log {
namespace {

TEST(LoggerTest, FormatsRecords) {
  struct Case {
    Level level;
    double seconds;
    const char* message;
    const char* want;
  } cases[] = {
      {Level::kInfo, 0.4, "hello",
       "\x1b[36mINFO\x1b[0m[0000] hello                                        \n"},
      {Level::kError, 12.9, "bad\n",
       "\x1b[31mERRO\x1b[0m[0012] bad                                          \n"},
      {Level::kWarning, 3, "w", "\x1b[33mWARN\x1b[0m[0003] w                                            \n"},
      {Level::kDebug, 10000, "d",
       "\x1b[37mDEBU\x1b[0m[10000] d                                            \n"},
      {Level::kFatal, 0, "f", "\x1b[31mFATA\x1b[0m[0000] f                                            \n"},
      {Level::kTrace, 0, "t", "\x1b[37mTRAC\x1b[0m[0000] t                                            \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRecord(c.level, c.seconds, c.message), c.want) << c.message;
}

TEST(LoggerTest, LongMessagesAreNotCutAndOnlyOneNewlineIsDropped) {
  std::string longer(60, 'a');
  EXPECT_EQ(FormatRecord(Level::kInfo, 0, longer), "\x1b[36mINFO\x1b[0m[0000] " + longer + " \n");
  EXPECT_EQ(FormatRecord(Level::kInfo, 0, "x\n\n"),
            "\x1b[36mINFO\x1b[0m[0000] x\n" + std::string(42, ' ') + " \n");
}

// Messages carry others' text: nothing in them reaches the terminal raw, and no line inside a
// message passes for a record of its own.
TEST(LoggerTest, RecordsShowOutsideTextCleaned) {
  using namespace std::string_literals;
  const std::string head = "\x1b[33mWARN\x1b[0m[0001] ";
  const std::string indent(11, ' ');
  struct Case {
    std::string message;
    std::string want;  // the record without its padding and final " \n"
  } cases[] = {
      {"home -Dvorn.home=/opt/\x1b]0;owned\x07vorn\x1b[2J",
       "home -Dvorn.home=/opt/\\x1b]0;owned\\x07vorn\\x1b[2J"},
      {"reason \xc2\x9b"
       "31m and \x9b"
       "2J",
       "reason \\xc2\\x9b31m and \\x9b2J"},
      {"name \xff\xfe\xc0\xaf\xed\xa0\x80 done", "name \\xff\\xfe\\xc0\\xaf\\xed\\xa0\\x80 done"},
      {"nul\0 del\x7f tab\tkept"s, "nul\\x00 del\\x7f tab\tkept"},
      {"overwrite\rINFO[0000] forged", "overwrite\\x0dINFO[0000] forged"},
      {"copy failed:\nINFO[0002] All files copied",
       "copy failed:\n" + indent + "INFO[0002] All files copied"},
      {"tool output:\r\nline 1\r\nline 2\r\n", "tool output:\n" + indent + "line 1\n" + indent + "line 2"},
      {"abc\xe2\x80\xaegpj.exe", "abc\\xe2\\x80\\xaegpj.exe"},
  };
  for (const auto& c : cases) {
    std::string record = FormatRecord(Level::kWarning, 1, c.message);
    ASSERT_TRUE(record.starts_with(head)) << record;
    std::string body = record.substr(head.size());
    ASSERT_TRUE(body.ends_with(" \n")) << record;
    body.resize(body.size() - 2);
    while (!body.empty() && body.back() == ' ') body.pop_back();
    EXPECT_EQ(body, c.want);
    // The record's own colour escapes are its only escapes.
    EXPECT_EQ(record.find('\x1b', head.size()), std::string::npos) << record;
  }
}

TEST(LoggerTest, ThresholdFiltersRecords) {
  std::vector<std::string> lines;
  SetSink([&](std::string_view line) { lines.emplace_back(line); });
  SetLevel(Level::kInfo);
  Debug("hidden {}", 1);
  Info("shown {}", 2);
  SetLevel(Level::kTrace);
  Debug("now shown");
  SetLevel(Level::kInfo);
  SetSink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("shown 2"), std::string::npos);
  EXPECT_NE(lines[1].find("DEBU"), std::string::npos);
}

}  // namespace
}  // namespace gleaner::log
