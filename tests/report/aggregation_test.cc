/*
 * Tests the aggregation of consolidated thread CSVs, which groups rows by one or more key columns
 * and collects statistics of one value column per group. The fixture writes each input through
 * csv::CsvLine under the 12-column kHeader and reads the written side CSVs back whole. Each test
 * runs AggregateFromCSV and then ToCsv, and sometimes ByColumns or ByShare before writing.
 * Together they cover group order, Share, spreadsheet text marks, NaN and Inf, parse faults, a
 * stop token, and a single AggregateManyFromCSV pass that must match separate passes request by
 * request.
 */
#include "report/aggregation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "csv/csv_writer.h"
#include "testing/temp_dir.h"

namespace gleaner::report {
namespace {

// Twelve columns. The value column kColThreadCPU is index 10, "Thread CPU %", which is the column
// the fault messages below name.
const std::vector<std::string> kHeader = {
    "Timestamp (UTC)", "Total Threads", "CPU %",     "TID",    "NID",          "Thread Name",
    "App Name",        "Flow Name",     "Pool Name", "Status", "Thread CPU %", "Stack Hash"};

// One consolidated row: time, thread id, name, app, value.
std::vector<std::string> row(const std::string& time, int tid, const std::string& name,
                             const std::string& app, const std::string& value) {
  // Only time, TID, thread name, app and value vary. Every other field is fixed, so groups differ
  // only by what a test chooses.
  return {time, "3", "50", std::to_string(tid), "0x1", name, app, "", "", "RUNNABLE", value, "abc"};
}

class AggregationTest : public ::testing::Test {
 protected:
  // Each call writes a new file (in0.csv, in1.csv, …), so one test can keep several inputs. With
  // header false and no rows, the file is empty.
  std::string write(const std::vector<std::vector<std::string>>& rows, bool header = true) {
    std::string text;
    if (header) text += csv::CsvLine(kHeader);
    for (const auto& r : rows) text += csv::CsvLine(r);
    std::string path = (dir_.path() / ("in" + std::to_string(files_++) + ".csv")).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Reads in binary so line endings are compared byte for byte.
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testing::TempDir dir_;
  int files_ = 0;
};

// A zero-byte file and a header-only file both give no groups, and ToCsv then writes an empty file
// with no header line.
TEST_F(AggregationTest, EmptyFileAndHeaderAloneGiveNoGroups) {
  for (bool header : {false, true}) {
    auto got = AggregateFromCSV(write({}, header), {kColAppName}, kColThreadCPU);
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_TRUE(got->empty());
    std::string out = (dir_.path() / "empty_out.csv").string();
    ASSERT_TRUE(ToCsv(*got, {kColAppName}, out).ok());
    EXPECT_EQ(slurp(out), "");
  }
}

TEST_F(AggregationTest, GroupsInFirstAppearanceWithTheirStatistics) {
  std::string path = write({
      row("2026-12-14T03:38:09Z", 1, "a-1", "orders", "10"),
      row("2026-12-14T03:38:09Z", 2, "b-1", "billing", "4E-05"),
      row("2026-12-14T03:38:14Z", 1, "a-1", "orders", "30"),
      row("2026-12-14T03:38:14Z", 3, "c-1", "", "20"),
      row("2026-12-14T03:38:19Z", 1, "a-1", "orders", "5"),
  });
  // Groups keep first-appearance order: orders, billing, then the empty app name. Orders is
  // 10+30+5=45, so Avg 15, Min 5 and Max 30.
  auto got = AggregateFromCSV(path, {kColAppName}, kColThreadCPU);
  ASSERT_TRUE(got.ok()) << got.status().message();
  ASSERT_EQ(got->size(), 3u);
  const AggregationResult& orders = (*got)[0];
  EXPECT_EQ(orders.Columns, std::vector<std::string>{"orders"});
  EXPECT_EQ(orders.Count, 3);
  EXPECT_EQ(orders.Sum, 45);
  EXPECT_DOUBLE_EQ(orders.Avg, 15);
  EXPECT_EQ(orders.Min, 5);
  EXPECT_EQ(orders.Max, 30);
  // A group of one row: every statistic is its value.
  const AggregationResult& billing = (*got)[1];
  EXPECT_EQ(billing.Columns, std::vector<std::string>{"billing"});
  EXPECT_EQ(billing.Count, 1);
  for (double v : {billing.Sum, billing.Avg, billing.Min, billing.Max}) EXPECT_EQ(v, 0.00004);
  EXPECT_EQ((*got)[2].Columns, std::vector<std::string>{""});
  double shares = 0;
  for (const auto& g : *got) {
    EXPECT_GE(g.Share, 0);
    EXPECT_LE(g.Share, 1);
    shares += g.Share;
  }
  // Each share is the group Sum over the total 65.00004, so the shares add to 1.
  EXPECT_NEAR(shares, 1, 1e-12);

  // Two key columns; the side CSV in "%f" form.
  auto over_time = AggregateFromCSV(path, {kColAppName, kColTimestamp}, kColThreadCPU);
  ASSERT_TRUE(over_time.ok());
  EXPECT_EQ(over_time->size(), 5u);
  // ByColumns orders groups by descending tab-joined key, so orders comes before billing before
  // "", and later times come first.
  ByColumns(*over_time);
  std::vector<std::string> keys;
  for (const auto& g : *over_time) keys.push_back(g.columnsString());
  EXPECT_EQ(keys, (std::vector<std::string>{"orders\t2026-12-14T03:38:19Z", "orders\t2026-12-14T03:38:14Z",
                                            "orders\t2026-12-14T03:38:09Z", "billing\t2026-12-14T03:38:09Z",
                                            "\t2026-12-14T03:38:14Z"}));
  std::string out = (dir_.path() / "over_time.csv").string();
  ASSERT_TRUE(ToCsv(*over_time, {kColAppName, kColTimestamp}, out).ok());
  std::string text = slurp(out);
  // One "Col N" per key column, then the statistics, each written "%f" with six decimals, Count
  // included. The 03:38:19Z group's share is 5/65.00004 ≈ 0.076923.
  EXPECT_EQ(text.substr(0, text.find('\n')), "Col 0,Col 1,Avg,Max,Min,Count,Sum,Share");
  EXPECT_NE(
      text.find("\norders,2026-12-14T03:38:19Z,5.000000,5.000000,5.000000,1.000000,5.000000,0.076923\n"),
      std::string::npos)
      << text;
}

// Side CSVs are opened in spreadsheets: a key that is a name and begins like a formula is marked
// as text; numbers (a thread id, even a negative one) and times are written as they are. The
// consolidated CSV's marks are read away, so a marked name groups with itself.
TEST_F(AggregationTest, NamesAreMarkedAsTextAndNumbersStayNumbers) {
  // Names carry the leading apostrophe the consolidated CSV uses as a text mark. Aggregation reads
  // it away, so both "'=SUM(A1)" rows group together with a Count of 2.
  std::string path = write({
      {"2026-12-14T03:38:09Z", "3", "50", "-5", "0x1", "'=SUM(A1)", "'@app", "", "", "RUNNABLE", "2", "abc"},
      {"2026-12-14T03:38:14Z", "3", "50", "-5", "0x1", "'=SUM(A1)", "'@app", "", "", "RUNNABLE", "3", "abc"},
      {"2026-12-14T03:38:14Z", "3", "50", "7", "0x2", "'-5", "plain", "", "", "RUNNABLE", "5", "abc"},
  });
  auto by_name = AggregateFromCSV(path, {kColThreadName}, kColThreadCPU);
  ASSERT_TRUE(by_name.ok()) << by_name.status().message();
  ASSERT_EQ(by_name->size(), 2u);
  EXPECT_EQ((*by_name)[0].Columns, std::vector<std::string>{"=SUM(A1)"});
  EXPECT_EQ((*by_name)[0].Count, 2);
  EXPECT_EQ((*by_name)[1].Columns, std::vector<std::string>{"-5"});
  std::string out = (dir_.path() / "names.csv").string();
  ASSERT_TRUE(ToCsv(*by_name, {kColThreadName}, out).ok());
  // ToCsv marks each name again with the apostrophe, "-5" included, because here it is a thread
  // name.
  EXPECT_EQ(slurp(out),
            "Col 0,Avg,Max,Min,Count,Sum,Share\n"
            "'=SUM(A1),2.500000,3.000000,2.000000,2.000000,5.000000,0.500000\n"
            "'-5,5.000000,5.000000,5.000000,1.000000,5.000000,0.500000\n");

  auto by_id = AggregateFromCSV(path, {kColTID}, kColThreadCPU);
  ASSERT_TRUE(by_id.ok());
  ASSERT_TRUE(ToCsv(*by_id, {kColTID}, out).ok());
  // The same -5 as a TID is a number and is written without a mark.
  EXPECT_TRUE(slurp(out).starts_with("Col 0,Avg,Max,Min,Count,Sum,Share\n-5,2.500000,")) << slurp(out);

  auto over_time = AggregateFromCSV(path, {kColAppName, kColTimestamp}, kColThreadCPU);
  ASSERT_TRUE(over_time.ok());
  ByColumns(*over_time);
  ASSERT_TRUE(ToCsv(*over_time, {kColAppName, kColTimestamp}, out).ok());
  // Only the app name is marked; the timestamp key is written as it is.
  EXPECT_NE(slurp(out).find("\n'@app,2026-12-14T03:38:14Z,3.000000,"), std::string::npos) << slurp(out);
}

// Every value is 0, so the total is 0 and each Share is 0/0, NaN, which ToCsv writes as "NaN".
TEST_F(AggregationTest, ZeroTotalGivesNaNShares) {
  std::string path = write({row("t", 1, "a", "x", "0"), row("t", 2, "b", "y", "0")});
  auto got = AggregateFromCSV(path, {kColTID}, kColThreadCPU);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 2u);
  for (const auto& g : *got) EXPECT_TRUE(std::isnan(g.Share));
  std::string out = (dir_.path() / "nan.csv").string();
  ASSERT_TRUE(ToCsv(*got, {kColTID}, out).ok());
  EXPECT_EQ(slurp(out),
            "Col 0,Avg,Max,Min,Count,Sum,Share\n"
            "1,0.000000,0.000000,0.000000,1.000000,0.000000,NaN\n"
            "2,0.000000,0.000000,0.000000,1.000000,0.000000,NaN\n");
}

TEST_F(AggregationTest, SpecialValuesAndKeysWithTabs) {
  // A key value holding a tab joins the group whose tab-joined key reads the same; the group
  // keeps the values of its first row.
  std::string path = write({
      row("b\tc", 1, "x", "a", "1"),
      row("c", 1, "x", "a\tb", "2"),
      row("d", 1, "x", "a", "+Inf"),
      row("e", 1, "x", "a", "NaN"),
  });
  // "a" with "b\tc" and "a\tb" with "c" both join to "a\tb\tc", so they form one group of two that
  // keeps the first row's Columns. The total includes +Inf and NaN, so every share is NaN.
  auto got = AggregateFromCSV(path, {kColAppName, kColTimestamp}, kColThreadCPU);
  ASSERT_TRUE(got.ok()) << got.status().message();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].Columns, (std::vector<std::string>{"a", "b\tc"}));
  EXPECT_EQ((*got)[0].Count, 2);
  EXPECT_EQ((*got)[1].Sum, INFINITY);
  EXPECT_TRUE(std::isnan((*got)[2].Sum));
  std::string out = (dir_.path() / "inf.csv").string();
  ASSERT_TRUE(ToCsv(*got, {kColAppName, kColTimestamp}, out).ok());
  std::string text = slurp(out);
  // Infinity is written as "+Inf", not in "%f" form.
  EXPECT_NE(text.find("a,d,+Inf,+Inf,+Inf,1.000000,+Inf,NaN\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a,e,NaN,NaN,NaN,1.000000,NaN,NaN\n"), std::string::npos) << text;
}

TEST_F(AggregationTest, SortsAreDeterministicAndNaNSharesGoLast) {
  AggregationResults r(5);
  const double shares[] = {0.2, NAN, 0.5, 0.2, NAN};
  const char* names[] = {"b", "n1", "a", "c", "n2"};
  for (int i = 0; i < 5; ++i) {
    r[i].Share = shares[i];
    r[i].Columns = {names[i]};
  }
  // ByShare puts the highest share first, so a (0.5) comes before the 0.2 tie. The tie is broken
  // by ascending Columns (b before c), and NaN shares go last, also by Columns.
  ByShare(r);
  std::vector<std::string> order;
  for (const auto& g : r) order.push_back(g.Columns[0]);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "n1", "n2"}));
  // ByColumns ignores Share and sorts by descending Columns.
  ByColumns(r);
  order.clear();
  for (const auto& g : r) order.push_back(g.Columns[0]);
  EXPECT_EQ(order, (std::vector<std::string>{"n2", "n1", "c", "b", "a"}));
}

TEST_F(AggregationTest, FaultsAreErrorsNotExits) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  } cases[] = {
      {"value not a number", csv::CsvLine(kHeader) + csv::CsvLine(row("t", 1, "a", "x", "12%")),
       "CSV column 10 is not float value. 12%"},
      {"empty value", csv::CsvLine(kHeader) + csv::CsvLine(row("t", 1, "a", "x", "")),
       "CSV column 10 is not float value. "},
      {"wrong field count", csv::CsvLine(kHeader) + "a,b\n",
       "record on line 2: wrong number of fields (2, want 12)"},
      {"stray quote", csv::CsvLine(kHeader) + "a\"b,,,,,,,,,,,\n",
       "parse error on line 2: bare \" in non-quoted field"},
      {"too few columns", "a,b\n1,2\n", "CSV column 10 beyond the 2 columns of the file"},
  };
  for (const auto& c : cases) {
    std::string path = (dir_.path() / "fault.csv").string();
    std::ofstream(path, std::ios::binary) << c.text;
    auto got = AggregateFromCSV(path, {kColAppName}, kColThreadCPU);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_NE(got.status().message().find(c.want), std::string::npos)
        << c.name << ": " << got.status().message();
  }
  auto missing = AggregateFromCSV((dir_.path() / "missing.csv").string(), {kColAppName}, kColThreadCPU);
  EXPECT_FALSE(missing.ok());

  // A stop already requested makes even a good file fail with kInterrupted.
  std::stop_source stop;
  stop.request_stop();
  auto stopped =
      AggregateFromCSV(write({row("t", 1, "a", "x", "1")}), {kColAppName}, kColThreadCPU, stop.get_token());
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.status().Is(Status::Kind::kInterrupted));
}

// One pass serving several aggregations gives each what a pass of its own gives, its own errors
// included; a fault of the file later on ends those still going.
TEST_F(AggregationTest, OnePassServesSeveralAggregations) {
  // Request 1 takes thread names as values, so it fails. Request 3's column 99 lies past the 12
  // fields, and request 4 has no key column.
  const std::vector<AggregationRequest> requests = {
      {{kColAppName}, kColThreadCPU},
      {{kColThreadName}, kColThreadName},  // the names are not numbers
      {{kColAppName, kColTimestamp}, kColThreadCPU},
      {{kColAppName}, 99},  // beyond the record
      {{}, kColThreadCPU},  // no key
  };
  std::vector<std::vector<std::string>> rows = {row("t1", 1, "a-1", "orders", "10"),
                                                row("t1", 2, "b-1", "billing", "4"),
                                                row("t2", 1, "a-1", "orders", "6")};
  std::string good = write(rows);
  std::string bad = write(rows);
  // Appends a two-field record after the good rows, so the fault is met only after every row has
  // been read.
  std::ofstream(bad, std::ios::app | std::ios::binary) << "a,b\n";
  for (const std::string& path : {good, bad}) {
    // One pass must return one result per request, in request order, each matching a separate
    // AggregateFromCSV: the same success, the same message on failure, and the same groups
    // otherwise.
    auto many = AggregateManyFromCSV(path, requests);
    ASSERT_EQ(many.size(), requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      auto one = AggregateFromCSV(path, requests[i].key_columns, requests[i].value_column);
      ASSERT_EQ(many[i].ok(), one.ok()) << path << " " << i;
      if (!one.ok()) {
        EXPECT_EQ(many[i].status().message(), one.status().message()) << i;
        continue;
      }
      ASSERT_EQ(many[i]->size(), one->size()) << i;
      for (size_t g = 0; g < one->size(); ++g) {
        EXPECT_EQ((*many[i])[g].Columns, (*one)[g].Columns) << i;
        EXPECT_EQ((*many[i])[g].Sum, (*one)[g].Sum) << i;
        EXPECT_EQ((*many[i])[g].Share, (*one)[g].Share) << i;
      }
    }
    // The first request succeeds only on the good file, because the late fault ends every request
    // still running.
    EXPECT_EQ(many[0].ok(), path == good);
    EXPECT_FALSE(many[1].ok());
  }
}

}  // namespace
}  // namespace gleaner::report
