#include "csv/csv_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/strings.h"
#include "testing/small_filesystem.h"
#include "testing/temp_dir.h"

namespace gleaner::csv {
namespace {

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
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.value), c.want) << c.want;
}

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
  EXPECT_EQ(CsvLine({"a", "", "b,c"}), "a,,\"b,c\"\n");
}

TEST(CsvWriterTest, TimesInRFC3339) {
  using namespace std::chrono;
  sys_seconds t = sys_days{year{2021} / 6 / 1} + hours{10} + minutes{15};
  EXPECT_EQ(FormatRFC3339(t), "2021-06-01T10:15:00Z");
  EXPECT_EQ(FormatRFC3339(t + milliseconds(500)), "2021-06-01T10:15:00.5Z");
}

TEST(CsvWriterTest, WritesRecordsAndReportsFailures) {
  testing::TempDir dir;
  std::string path = (dir.path() / "out.csv").string();
  CsvWriter w;
  ASSERT_TRUE(w.Open(path).ok());
  ASSERT_TRUE(w.Write({"h1", "h2"}).ok());
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(w.Write({"x", std::to_string(i)}).ok());
  ASSERT_TRUE(w.Close().ok());
  std::string text = testing::ReadFile(path);
  EXPECT_TRUE(text.starts_with("h1,h2\nx,0\nx,1\n"));
  EXPECT_TRUE(text.ends_with("x,1999\n"));

  CsvWriter bad;
  EXPECT_FALSE(bad.Open((dir.path() / "missing" / "out.csv").string()).ok());
  EXPECT_FALSE(bad.Write({"a"}).ok());
  EXPECT_FALSE(bad.Close().ok());

  // A device is never replaced or written as a report file.
  CsvWriter device;
  EXPECT_EQ(device.Open("/dev/full").message(), "remove /dev/full: not a regular file or a link");
}

// A write that fails (a full disk) is reported, at the latest by Close.
TEST(CsvWriterTest, AFullDiskIsReported) {
  testing::SmallFilesystem small(64 * 1024);
  if (!small.mounted()) GTEST_SKIP() << small.reason();
  CsvWriter full;
  ASSERT_TRUE(full.Open(small.str() + "/out.csv").ok());
  Status s;
  for (int i = 0; i < 1000 && s.ok(); ++i) s = full.Write({std::string(100, 'x')});
  if (s.ok()) s = full.Close();
  EXPECT_TRUE(strings::Contains(s.message(), "No space left on device")) << s.message();
}

}  // namespace
}  // namespace gleaner::csv
