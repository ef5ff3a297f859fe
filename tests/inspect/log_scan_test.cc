// The log scanner: grouping by masked message, examples with their stack traces, exceptions by
// type and top frame, records per minute, lines across blocks, and its bounds.
#include "inspect/log_scan.h"

#include <gtest/gtest.h>

#include "inspect/message_mask.h"

namespace gleaner::inspect {
namespace {

// Digit runs become "#", even inside host and thread names, and runs of spaces collapse to one.
TEST(MessageMaskTest, VariablePartsReadTheSame) {
  struct Case {
    std::string text;
    std::string masked;
  };
  // In the second case, "beef" stays while the eight letters "accfecfd" and the "0x" number are
  // masked.
  const Case cases[] = {
      {"Connection to db-3.example:5432 refused after 812 ms",
       "Connection to db-#.example:# refused after # ms"},
      {"id 3f2a9c01-77aa-4c1d beef 0x7f3a request accfecfd", "id #-#-# beef # request #"},
      {"[[orders-api].http.requester.07]   org.x.Y:  boom", "[[orders-api].http.requester.#] org.x.Y: boom"},
      {"plain text", "plain text"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskMessage(c.text), c.masked) << c.text;
  // The second argument caps the result in bytes. Keeping 3 bytes would split the second two-byte
  // character, so only the first one is kept.
  EXPECT_EQ(MaskMessage("\xc3\xa9\xc3\xa9", 3), "\xc3\xa9");  // never cut inside a character
}

TEST(LogScanTest, LineTimesAndLevels) {
  int64_t minute = 0;
  std::string text;
  // The time may follow a level word. The text keeps whole seconds and drops the ",345"
  // milliseconds.
  ASSERT_TRUE(FindLineTime("ERROR 2026-12-14 10:01:02,345 [main] x", &minute, &text));
  EXPECT_EQ(text, "2026-12-14 10:01:02");
  int64_t other = 0;
  // The ISO form with T and Z is read too, and the text pointer may be null. 10:02:59 is one whole
  // minute after 10:01:02.
  ASSERT_TRUE(FindLineTime("2026-12-14T10:02:59.000Z INFO y", &other, nullptr));
  EXPECT_EQ(other - minute, 1);
  EXPECT_FALSE(FindLineTime("\tat x.y(Z.java:12)", &minute, nullptr));
  // Month 13, day 40 is rejected rather than rolled over.
  EXPECT_FALSE(FindLineTime("2026-13-40 10:00:00 bad date", &minute, nullptr));

  EXPECT_EQ(LineLevel("ERROR 2026-12-14 x"), LogLevel::kError);
  // SEVERE counts as an error and WARNING as a warning.
  EXPECT_EQ(LineLevel("2026-12-14 [main] SEVERE boom"), LogLevel::kError);
  EXPECT_EQ(LineLevel("2026-12-14 WARNING: x"), LogLevel::kWarning);
  // A line that starts with INFO stays kOther despite a later ERROR, and "ERRORS" is not the word
  // ERROR.
  EXPECT_EQ(LineLevel("INFO 2026-12-14 the ERROR word later"), LogLevel::kOther);
  EXPECT_EQ(LineLevel("2026-12-14 ERRORS happen"), LogLevel::kOther);
}

// Two kinds of error, each three times with other numbers, one with a stack trace whose lines
// arrive split across blocks; a warning; info lines in other minutes.
std::string sampleLog() {
  std::string log;
  for (int i = 0; i < 3; ++i) {
    log += "ERROR 2026-12-14 10:00:0" + std::to_string(i) + ",12" + std::to_string(i) +
           " [[orders-api].requester.0" + std::to_string(i) + "] org.Db: Connection to db-" +
           std::to_string(i) + " refused after " + std::to_string(100 + i) + " ms\n";
    log +=
        "java.net.ConnectException: Connection refused\n\tat sun.nio.ch.Net.connect0(Native Method)\n"
        "\tat sun.nio.ch.Net.connect(Net.java:579)\n";
    log += "ERROR 2026-12-14 10:01:0" + std::to_string(i) + ",000 [main] org.Parser: bad value " +
           std::to_string(7 * i) + "\n";
    log += "Caused by: java.lang.NumberFormatException: For input string: \"x\"\n";
  }
  log += "WARN  2026-12-14 10:02:00,000 [main] org.Cache: full\n";
  log += "INFO  2026-12-14 10:05:00,000 [main] org.Flow: fine\n";
  return log;
}

TEST(LogScanTest, GroupsExceptionsAndMinutes) {
  LogScanner scanner;
  scanner.BeginFile("logs/vorn.log");
  std::string log = sampleLog();
  // Seven-byte pieces split lines and timestamps across Feed calls, so the scanner has to join
  // them.
  for (size_t at = 0; at < log.size(); at += 7) scanner.Feed(std::string_view(log).substr(at, 7));
  scanner.EndFile("");
  LogSummary s = scanner.Finish();

  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].errors, 6);
  EXPECT_EQ(s.files[0].warnings, 1);
  // There are 8 records: six ERROR lines, one WARN and one INFO. The exception, "at" and "Caused
  // by" lines belong to the record above them.
  EXPECT_EQ(s.files[0].records, 8);
  EXPECT_EQ(s.files[0].first, "2026-12-14 10:00:00");
  EXPECT_EQ(s.files[0].last, "2026-12-14 10:05:00");

  ASSERT_EQ(s.groups.size(), 3u);
  // The pattern drops the timestamp but keeps the level and the masked rest, so the three Db
  // errors share one group.
  EXPECT_EQ(s.groups[0].pattern,
            "ERROR [[orders-api].requester.#] org.Db: Connection to db-# refused after # ms");
  EXPECT_EQ(s.groups[0].count, 3);
  EXPECT_EQ(s.groups[0].first, "2026-12-14 10:00:00");
  EXPECT_EQ(s.groups[0].last, "2026-12-14 10:00:02");
  // The example is the first occurrence with its following lines, without the last newline.
  EXPECT_EQ(s.groups[0].example,
            "ERROR 2026-12-14 10:00:00,120 [[orders-api].requester.00] org.Db: Connection to db-0 refused "
            "after 100 "
            "ms\njava.net.ConnectException: Connection refused\n\tat sun.nio.ch.Net.connect0(Native Method)\n"
            "\tat sun.nio.ch.Net.connect(Net.java:579)");
  EXPECT_EQ(s.groups[0].file, "logs/vorn.log");
  EXPECT_EQ(s.groups[1].pattern, "ERROR [main] org.Parser: bad value #");
  EXPECT_EQ(s.groups[2].level, LogLevel::kWarning);

  ASSERT_EQ(s.exceptions.size(), 2u);
  // An exception is keyed by type and the first "at" frame below it. A "Caused by" line gives its
  // type too, with an empty frame because no frame follows it.
  EXPECT_EQ(s.exceptions[0].type, "java.net.ConnectException");
  EXPECT_EQ(s.exceptions[0].top_frame, "sun.nio.ch.Net.connect0(Native Method)");
  EXPECT_EQ(s.exceptions[0].count, 3);
  EXPECT_EQ(s.exceptions[1].type, "java.lang.NumberFormatException");
  EXPECT_EQ(s.exceptions[1].top_frame, "");

  // Only minutes with records appear: 10:00, 10:01, 10:02 and 10:05. Index 2 is the warning's
  // minute.
  ASSERT_EQ(s.minutes.size(), 4u);
  EXPECT_EQ(s.minutes[0].records, 3);
  EXPECT_EQ(s.minutes[0].errors, 3);
  EXPECT_EQ(s.minutes[2].warnings, 1);
  EXPECT_EQ(s.minutes[3].minute - s.minutes[0].minute, 5);
}

TEST(LogScanTest, BoundsKeepMemoryFlat) {
  LogLimits limits;
  limits.max_groups = 2;
  limits.max_line = 100;
  limits.max_example_lines = 2;
  limits.max_minutes = 1;
  LogScanner scanner(limits);
  scanner.BeginFile("a.log");
  std::string log;
  // Five ERROR records of different kinds, each followed by three frame lines, then a
  // 5000-character record.
  for (int i = 0; i < 5; ++i)
    log += "ERROR 2026-12-14 10:0" + std::to_string(i) + ":00 kind" + std::string(1, 'a' + i) +
           "\n\tat x\n\tat y\n\tat z\n";
  log += "ERROR 2026-12-14 11:00:00 " + std::string(5000, 'q') + "\n";
  scanner.Feed(log);
  scanner.EndFile("");
  LogSummary s = scanner.Finish();
  EXPECT_EQ(s.groups.size(), 2u);
  // With only two groups allowed, the other three kinds and the long line count as 4 ungrouped
  // records.
  EXPECT_EQ(s.ungrouped, 4);
  // max_example_lines of 2 keeps the record line and one frame.
  EXPECT_EQ(s.groups[0].example, "ERROR 2026-12-14 10:00:00 kinda\n\tat x");
  EXPECT_EQ(s.minutes.size(), 1u);
  // Only the first minute, 10:00, is kept. The records at 10:01 to 10:04 and at 11:00 are the 5
  // counted outside.
  EXPECT_EQ(s.records_outside_minutes, 5);
  // The line count includes frame lines: 5 × 4 + 1 = 21.
  EXPECT_EQ(s.files[0].lines, 21);
}

}  // namespace
}  // namespace gleaner::inspect
