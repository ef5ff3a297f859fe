// The manifest reader: what the writer stores reads back, and a damaged manifest still gives
// what it holds.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "collection/manifest.h"

namespace gleaner::collection {
namespace {

TEST(ManifestReaderTest, WhatIsWrittenReadsBack) {
  Manifest m;
  // The stored command line masks the value after "-Ddb.password=", so the reading is compared
  // with asterisks rather than the value set here.
  m.command_line = {"gleaner", "download", "-p", "4711", "-Ddb.password=hunter2"};
  // The added milliseconds check that the start time comes back without losing sub-second
  // precision.
  m.started = std::chrono::sys_days(std::chrono::year{2026} / 12 / 14) + std::chrono::hours(12) +
              std::chrono::milliseconds(120);
  m.ended = m.started + std::chrono::seconds(7);
  m.interrupted = true;
  m.runtime.Pid = 4711;
  m.runtime.VornHome = "/opt/vorn";
  m.runtime.VornVersion = "4.4.0";
  m.runtime.JavaVersion = "17.0.9";
  m.notices = {"the heap dump holds secrets"};
  CollectorRecord r;
  r.name = "TakeThreadDump";
  r.outcome = Outcome::kTimedOut;
  r.error = "jstack did not end";
  r.started = m.started;
  // 120004 ms is two minutes and four milliseconds, and it must come back exact.
  r.duration = std::chrono::milliseconds(120004);
  // Two written entries that differ in every field must compare equal after the round trip.
  r.written = {{"threaddump_4711.txt", false, 51234}, {"logs", true, 9}};
  m.collectors = {r};

  Result<ManifestReading> read = ReadManifest(ManifestJSON(m));
  ASSERT_TRUE(read.ok()) << read.status().message();
  // The writer stamps format 1 and a tool version, neither of which is set on m.
  EXPECT_EQ(read->format, 1);
  EXPECT_FALSE(read->tool_version.empty());
  const Manifest& back = read->manifest;
  EXPECT_EQ(back.command_line.back(), "-Ddb.password=********");  // as stored
  EXPECT_EQ(back.started, m.started);
  EXPECT_EQ(back.ended, m.ended);
  EXPECT_TRUE(back.interrupted);
  EXPECT_EQ(back.runtime.Pid, 4711);
  EXPECT_EQ(back.runtime.VornVersion, "4.4.0");
  EXPECT_EQ(back.runtime.JavaVersion, "17.0.9");
  EXPECT_EQ(back.notices, m.notices);
  ASSERT_EQ(back.collectors.size(), 1u);
  EXPECT_EQ(back.collectors[0].name, "TakeThreadDump");
  EXPECT_EQ(back.collectors[0].outcome, Outcome::kTimedOut);
  EXPECT_EQ(back.collectors[0].duration, r.duration);
  EXPECT_EQ(back.collectors[0].written, r.written);
}

TEST(ManifestReaderTest, DamagedManifests) {
  // Text that is not JSON, and JSON that is not an object, are both errors.
  EXPECT_FALSE(ReadManifest("not json").ok());
  EXPECT_FALSE(ReadManifest("[1, 2]").ok());
  // Wrongly typed fields degrade instead of failing. A non-numeric format reads as 0 and an
  // unparsable start as the zero time point. A collector entry that is not an object is dropped, a
  // non-string name reads as empty, and an unknown outcome reads as kError.
  Result<ManifestReading> odd = ReadManifest(
      R"({"format": "one", "started": "yesterday", "collectors": [7, {"name": 5, "outcome": "exploded"}]})");
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->format, 0);
  EXPECT_EQ(odd->manifest.started, std::chrono::system_clock::time_point{});
  ASSERT_EQ(odd->manifest.collectors.size(), 1u);
  EXPECT_EQ(odd->manifest.collectors[0].name, "");
  EXPECT_EQ(odd->manifest.collectors[0].outcome, Outcome::kError);
}

}  // namespace
}  // namespace gleaner::collection
