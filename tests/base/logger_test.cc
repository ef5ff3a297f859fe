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
