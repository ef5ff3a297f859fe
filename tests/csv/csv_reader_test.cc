/*
 * Tests CsvReader, which yields one record per Read call: Read returns true with a record, false
 * at the end of input, or an error status on a fault. fields() holds the current record and line()
 * gives the line the record starts on. A reader is built either from in-memory text, with a name
 * for messages and a byte bound per record, or by opening a path. The writer's AppendCsvRecord
 * supplies text for a round trip across the reader's blocks.
 */
#include "csv/csv_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "csv/csv_writer.h"
#include "testing/temp_dir.h"

namespace gleaner::csv {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Reads every record; the error text when reading fails.
Result<Records> readAll(CsvReader& r) {
  Records out;
  for (;;) {
    auto more = r.Read();
    if (!more.ok()) return more.status();
    // A false value means the input ended cleanly.
    if (!*more) return out;
    // The fields are copied out right after each successful Read, before the next call.
    out.emplace_back(r.fields().begin(), r.fields().end());
  }
}

// The default bound is kMaxCsvRecordBytes, which the streaming test below expects to be 1048576
// bytes.
Result<Records> readText(std::string text, size_t max = kMaxCsvRecordBytes) {
  CsvReader r = CsvReader::FromText(std::move(text), "in.csv", max);
  return readAll(r);
}

TEST(CsvReaderTest, ReadsTheDialect) {
  struct Case {
    const char* name;
    std::string text;
    Records want;
  } cases[] = {
      {"empty input", "", {}},
      {"only line ends", "\n\r\n\n", {}},
      {"plain", "a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"empty fields", ",\na,\n,b\n", {{"", ""}, {"a", ""}, {"", "b"}}},
      {"final empty field without line end", "a,b\nc,", {{"a", "b"}, {"c", ""}}},
      {"crlf line ends", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"empty lines skipped", "a\n\n\nb\n", {{"a"}, {"b"}}},
      {"quoted comma", "\"a,b\",c\n", {{"a,b", "c"}}},
      {"doubled quotes", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}},
      {"only a doubled quote", "\"\"\"\"\n", {{"\""}}},
      {"line break in field", "\"two\nlines\",x\ny,z\n", {{"two\nlines", "x"}, {"y", "z"}}},
      {"crlf in quoted field", "\"two\r\nlines\",x\r\n", {{"two\nlines", "x"}}},
      {"lone cr kept", "a\rb,c\n", {{"a\rb", "c"}}},
      {"quoted empty", "\"\",x\n", {{"", "x"}}},
      {"quoted last field without line end", "a,\"b\"", {{"a", "b"}}},
      {"leading space kept", " a, b\n", {{" a", " b"}}},
      {"bytes kept", "caf\xe9,\xff\xfe\n", {{"caf\xe9", "\xff\xfe"}}},
      {"tab kept", "a\tb,c\n", {{"a\tb", "c"}}},
  };
  // Beyond the usual quoting rules, the cases show that empty lines are skipped, CRLF inside a
  // quoted field becomes LF, a lone CR is kept, spaces are kept, and bytes are passed through
  // unchecked.
  for (const auto& c : cases) {
    auto got = readText(c.text);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.status().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(CsvReaderTest, FaultsAreErrorsWithTheLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  } cases[] = {
      {"too many fields", "a,b\n1,2\n1,2,3\n",
       "in.csv: record on line 3: wrong number of fields (3, want 2)"},
      {"too few fields", "a,b\n\n1\n", "in.csv: record on line 3: wrong number of fields (1, want 2)"},
      {"bare quote", "a,b\nx\"y,z\n", "in.csv: parse error on line 2: bare \" in non-quoted field"},
      {"text after closing quote", "\"a\"b,c\n",
       "in.csv: parse error on line 1: extraneous or missing \" in quoted field"},
      {"unclosed quote", "a,b\n\"open,x\nmore\n",
       "in.csv: parse error on line 2: extraneous or missing \" in quoted field"},
      {"line count after quoted break", "\"x\ny\",1\n\"a\"b,2\n",
       "in.csv: parse error on line 3: extraneous or missing \" in quoted field"},
      {"oversize record", "a,b\n" + std::string(200, 'x') + ",y\n",
       "in.csv: record on line 2 is longer than 100 bytes"},
  };
  for (const auto& c : cases) {
    // A 100-byte bound makes the 200-byte field in the oversize case exceed it.
    auto got = readText(c.text, 100);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.status().message(), c.want) << c.name;
  }
  // The error sticks.
  CsvReader r = CsvReader::FromText("a\n\"x\n", "in.csv");
  // "a" reads as the first record; the unclosed quote fails the next Read, and every Read after
  // that fails too.
  ASSERT_TRUE(r.Read().ok());
  EXPECT_FALSE(r.Read().ok());
  EXPECT_FALSE(r.Read().ok());
}

TEST(CsvReaderTest, RecordLinesCountBreaksInFields) {
  CsvReader r = CsvReader::FromText("h\n\"a\nb\nc\"\n\nd\n");
  std::vector<int64_t> lines;
  while (*r.Read()) lines.push_back(r.line());
  EXPECT_EQ(lines, (std::vector<int64_t>{1, 2, 6}));
}

// A file much larger than the reader's block, with quoted fields, breaks and doubled quotes at
// every position, reads back exactly as written (records cross block boundaries everywhere).
TEST(CsvReaderTest, StreamsFilesAcrossBlocks) {
  testing::TempDir dir;
  std::string path = (dir.path() / "big.csv").string();
  // A fixed seed gives the same file on every run.
  std::mt19937 rng(12);
  // Includes comma, quote, LF, CR and space, so most fields need quoting, doubling or a break.
  const std::string alphabet = "ab,\"\n\r x\xc3\xa9";
  Records want;
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    std::vector<std::string> rec;
    for (int f = 0; f < 4; ++f) {
      std::string field;
      int n = static_cast<int>(rng() % 12);
      for (int k = 0; k < n; ++k) field += alphabet[rng() % alphabet.size()];
      // A lone carriage return before a line feed is a line end, not data.
      size_t crlf;
      while ((crlf = field.find("\r\n")) != std::string::npos) field.erase(crlf, 1);
      rec.push_back(field);
    }
    AppendCsvRecord(&text, rec);
    want.push_back(std::move(rec));
  }
  // At least 256 KiB, so records cross the reader's block boundaries many times.
  ASSERT_GT(text.size(), 4u * 64 * 1024);
  std::ofstream(path, std::ios::binary) << text;
  auto r = CsvReader::Open(path);
  ASSERT_TRUE(r.ok()) << r.status().message();
  auto got = readAll(*r);
  ASSERT_TRUE(got.ok()) << got.status().message();
  ASSERT_EQ(got->size(), want.size());
  EXPECT_EQ(*got, want);

  // A record beyond the bound is refused while streaming, without reading the rest.
  std::string huge = (dir.path() / "huge.csv").string();
  std::ofstream(huge, std::ios::binary) << "a,b\n\"" << std::string(3 << 20, 'x') << "\",y\n";
  auto h = CsvReader::Open(huge);
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(*h->Read());
  auto bad = h->Read();
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.status().message().find("record on line 2 is longer than 1048576 bytes"), std::string::npos)
      << bad.status().message();

  // Opening a missing file fails right away rather than handing back a reader.
  auto missing = CsvReader::Open((dir.path() / "none.csv").string());
  EXPECT_FALSE(missing.ok());
}

}  // namespace
}  // namespace gleaner::csv
