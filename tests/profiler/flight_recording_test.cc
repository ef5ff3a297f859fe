// The pure parts of the flight recording's start: which of the JVM's recordings are the tool's and
// whose, the recording's duration bound, and what counts as a settings file.
#include "profiler/flight_recording.h"

#include <gtest/gtest.h>

namespace gleaner::profiler {
namespace {

using std::chrono::seconds;

TEST(FlightRecordingTest, ToolRecordingsAreTheRunningOnesWithThePrefixAndAPlainName) {
  const std::string check =
      "18422:\n"
      "Recording 1: name=1 maxsize=250.0MB (running)\n"
      "Recording 2: name=gleaner-41-20261215T010000Z maxsize=256.0MB (running)\n"
      "Recording 3: name=gleaner-42-20261215T010000Z maxsize=256.0MB (stopped)\n"
      "Recording 4: name=gleaner-43-x;rm maxsize=256.0MB (running)\n"
      "Recording 5: name=gleaner-44-20261215T010000Z duration=1h (delayed)\n"
      "Recording 6: name=my-gleaner-45 maxsize=256.0MB (running)\n";
  // Only running or delayed recordings count, and only with the tool's prefix and a plain name.
  // Recording 1 lacks the prefix, 3 is stopped, 4 contains a semicolon, and 6 has the prefix only
  // in mid-name.
  EXPECT_EQ(ToolRecordingsIn(check),
            (std::vector<std::string>{"gleaner-41-20261215T010000Z", "gleaner-44-20261215T010000Z"}));
  EXPECT_TRUE(ToolRecordingsIn("No available recordings.\n").empty());

  // The pid is the number after the prefix; a non-numeric field or another prefix gives nullopt.
  EXPECT_EQ(RecordingOwnerPid("gleaner-41-20261215T010000Z"), 41);
  EXPECT_EQ(RecordingOwnerPid("gleaner-x-1"), std::nullopt);
  EXPECT_EQ(RecordingOwnerPid("other-41-1"), std::nullopt);
}

TEST(FlightRecordingTest, DurationBoundsTheProfileAndADayWithoutACount) {
  // Count times the interval plus 120 s: 4 × 2 + 120 = 128 s.
  EXPECT_EQ(RecordingDuration(4, seconds(2)), seconds(4 * 2 + 120));
  // A 1500 ms interval counts as 2 s per sample: 3 × 2 + 120 = 126 s.
  EXPECT_EQ(RecordingDuration(3, std::chrono::milliseconds(1500)), seconds(3 * 2 + 120));
  // No count, a count big enough to overflow, or a total such as 100000 × 5 + 120 = 500120 s all
  // give kRecordingMaxDuration.
  EXPECT_EQ(RecordingDuration(0, seconds(5)), kRecordingMaxDuration);
  EXPECT_EQ(RecordingDuration(int64_t{1} << 62, seconds(5)), kRecordingMaxDuration);
  EXPECT_EQ(RecordingDuration(100000, seconds(5)), kRecordingMaxDuration);
}

TEST(FlightRecordingTest, SettingsFilesEndInJfcOrHaveAFolder) {
  // A .jfc ending or a path with a folder makes a settings file, even with a space in the name; a
  // bare word, even jfc, does not.
  for (const char* file : {"my.jfc", "./profile", "/etc/jfr/custom.jfc", "custom settings.jfc"})
    EXPECT_TRUE(IsSettingsFile(file)) << file;
  for (const char* name : {"profile", "default", "jfc"}) EXPECT_FALSE(IsSettingsFile(name)) << name;
}

}  // namespace
}  // namespace gleaner::profiler
