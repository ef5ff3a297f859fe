/*
 * Pins down the CSV output layer: the shortest text form of floats, quoting a field only when a
 * reader would misparse it, RFC 3339 times in UTC that parse back, and a file writer that leaves
 * its target alone until Close succeeds. Case tables check the pure formatters. The writer tests
 * use a temporary folder, a folder or a device standing where the target should be, and a small
 * filesystem that fills up, so each failure must come back as a Status.
 */
#include "csv/csv_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "base/strings.h"
#include "testing/small_filesystem.h"
#include "testing/temp_dir.h"
#include "testing/time_zone.h"

namespace gleaner::csv {
namespace {

// Both notations appear in the table: 0.0001 stays plain while 0.00004 takes an exponent, and
// 999999 stays plain while 1000000 becomes 1E+06. Non-finite values print as words, with an
// explicit sign on infinity. Sums like 0.1 + 0.2 keep every digit needed to read back the same
// double.
TEST(CsvWriterTest, FloatsTakeTheShortestForm) {
  struct Case {
    double value;
    const char* want;
  } cases[] = {
      {0, "0"},
      {100, "100"},
      {12.5, "12.5"},
      {10.0 / 3.0, "3.3333333333333335"},
      {0.00004, "4E-05"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {123456.7, "123456.7"},
      {999999, "999999"},
      {1000000, "1E+06"},
      {1.2e6, "1.2E+06"},
      {1e21, "1E+21"},
      {1.5e-300, "1.5E-300"},
      {-2.5, "-2.5"},
      {-0.00004, "-4E-05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  // The wanted text labels a failing case, because the double itself may print differently from
  // how it was written in the table.
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.value), c.want) << c.want;
}

// A field gets quotes when it holds a comma, quote, line feed or carriage return, when it starts
// with a space, a tab or the two-byte sequence in the table, or when it is exactly backslash-dot;
// inner quotes are doubled. Trailing spaces, a backslash-dot followed by more text, and non-ASCII
// letters pass unchanged. An empty field stays empty.
TEST(CsvWriterTest, FieldsAreQuotedOnlyWhenNeeded) {
  struct Case {
    const char* field;
    const char* want;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" lead", "\" lead\""},
      {"\tlead", "\"\tlead\""},
      {"\xc2\xa0nbsp", "\"\xc2\xa0nbsp\""},
      {"trail ", "trail "},
      {"\\.", "\"\\.\""},
      {"\\.x", "\\.x"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    std::string line;
    AppendCsvField(&line, c.field);
    EXPECT_EQ(line, c.want) << c.field;
  }
  // CsvLine applies the same field rule to each field, joins them with commas and ends the record
  // with one newline, so an empty middle field shows as two adjacent commas.
  EXPECT_EQ(CsvLine({"a", "", "b,c"}), "a,,\"b,c\"\n");
}

// Whole seconds print with no fraction, and half a second prints as ".5", so trailing zeros of the
// fraction are dropped. A time before the epoch still prints as a plain calendar date.
TEST(CsvWriterTest, TimesInRFC3339) {
  using namespace std::chrono;
  sys_seconds t = sys_days{year{2021} / 6 / 1} + hours{10} + minutes{15};
  EXPECT_EQ(FormatRFC3339(t), "2021-06-01T10:15:00Z");
  EXPECT_EQ(FormatRFC3339(t + milliseconds(500)), "2021-06-01T10:15:00.5Z");
  EXPECT_EQ(FormatRFC3339(sys_days{year{1969} / 12 / 31} + hours{23} + minutes{59} + seconds{59}),
            "1969-12-31T23:59:59Z");
}

TEST(CsvWriterTest, TimesReadBack) {
  using namespace std::chrono;
  sys_seconds t = sys_days{year{2026} / 12 / 14} + hours{3} + minutes{38} + seconds{9};
  for (system_clock::time_point when :
       {system_clock::time_point(t), system_clock::time_point(t + milliseconds(250))}) {
    // Round trip at a whole second and at a quarter second: parsing what FormatRFC3339 wrote must
    // give the identical time point.
    auto back = ParseRFC3339(FormatRFC3339(when));
    ASSERT_TRUE(back.ok()) << FormatRFC3339(when);
    EXPECT_EQ(*back, when);
  }
  // Each rejected text breaks exactly one part of the form: a space instead of T, no Z, a day the
  // month lacks, hour 24, a dot with no digits, a numeric offset, a non-digit in the year. The
  // error embeds the input into a fixed layout sentence.
  for (const char* bad :
       {"", "2026-12-14 03:38:09Z", "2026-12-14T03:38:09", "2026-02-30T03:38:09Z", "2026-12-14T24:00:00Z",
        "2026-12-14T03:38:09.Z", "2026-12-14T03:38:09+01:00", "x026-12-14T03:38:09Z"}) {
    auto got = ParseRFC3339(bad);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.status().message(), fmt::format("time {} is not in the form 2006-01-02T15:04:05Z", bad));
  }
}

// Sample times are wall-clock readings labelled UTC: the machine's zone never shifts them.
TEST(CsvWriterTest, TimesIgnoreTheLocalZone) {
  using namespace std::chrono;
  // Switching the process zone between two distant offsets shows that formatting reads only the
  // UTC fields of the time point.
  testing::ScopedTimeZone zone("America/New_York");
  sys_seconds t = sys_days{year{2026} / 12 / 14} + hours{3} + minutes{38} + seconds{9};
  EXPECT_EQ(FormatRFC3339(t), "2026-12-14T03:38:09Z");
  zone.Set("Asia/Kolkata");
  EXPECT_EQ(FormatRFC3339(t), "2026-12-14T03:38:09Z");
}

TEST(CsvWriterTest, WritesRecordsAndReportsFailures) {
  testing::TempDir dir;
  std::string path = (dir.path() / "out.csv").string();
  CsvWriter w;
  ASSERT_TRUE(w.Open(path).ok());
  ASSERT_TRUE(w.Write({"h1", "h2"}).ok());
  // After 2000 records the file is checked at both ends, so the head written first and the last
  // record both reached disk by Close.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(w.Write({"x", std::to_string(i)}).ok());
  ASSERT_TRUE(w.Close().ok());
  std::string text = testing::ReadFile(path);
  EXPECT_TRUE(text.starts_with("h1,h2\nx,0\nx,1\n"));
  EXPECT_TRUE(text.ends_with("x,1999\n"));

  // The open fails because the parent folder does not exist. The writer then holds no file, so
  // Write and Close report failure instead of ignoring the calls.
  CsvWriter bad;
  EXPECT_FALSE(bad.Open((dir.path() / "missing" / "out.csv").string()).ok());
  EXPECT_FALSE(bad.Write({"a"}).ok());
  EXPECT_FALSE(bad.Close().ok());

  // A folder in the target's place is refused at once and left as it is.
  std::filesystem::create_directory(dir.path() / "taken.csv");
  CsvWriter taken;
  EXPECT_FALSE(taken.Open((dir.path() / "taken.csv").string()).ok());
  EXPECT_FALSE(taken.Write({"b"}).ok());
  // Nothing was created inside the folder standing in the target's place.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "taken.csv"));

  // Until Close the target keeps what it held; a writer dropped without Close leaves no trace.
  {
    CsvWriter dropped;
    ASSERT_TRUE(dropped.Open(path).ok());
    // 5000 records written and then dropped: the target keeps its earlier content both during and
    // after the writer's life, and the listing below shows no extra file beside it.
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(dropped.Write({"y", std::to_string(i)}).ok());
    EXPECT_TRUE(testing::ReadFile(path).starts_with("h1,h2\n"));
  }
  EXPECT_TRUE(testing::ReadFile(path).starts_with("h1,h2\n"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"out.csv", "taken.csv"}));

  // A device is never replaced or written as a report file.
  CsvWriter device;
  // The message shows Open works by replacing the target, and it refuses a path that is neither a
  // regular file nor a link.
  EXPECT_EQ(device.Open("/dev/full").message(), "replace /dev/full: not a regular file or a link");
}

// A write that fails (a full disk) is reported, at the latest by Close.
TEST(CsvWriterTest, AFullDiskIsReported) {
  // A 64 KiB filesystem; where it cannot be mounted the test is skipped with the helper's reason.
  testing::SmallFilesystem small(64 * 1024);
  if (!small.mounted()) GTEST_SKIP() << small.reason();
  CsvWriter full;
  ASSERT_TRUE(full.Open(small.str() + "/out.csv").ok());
  Status s;
  // Each record is 100 bytes plus a newline, so 1000 of them make 101000 bytes, more than 65536.
  // The loop stops at the first failed Write. If every Write reported success, the full disk must
  // surface from Close instead.
  for (int i = 0; i < 1000 && s.ok(); ++i) s = full.Write({std::string(100, 'x')});
  if (s.ok()) s = full.Close();
  EXPECT_TRUE(strings::Contains(s.message(), "No space left on device")) << s.message();
}

}  // namespace
}  // namespace gleaner::csv
