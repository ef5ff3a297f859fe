#include "csv/spreadsheet_text.h"

#include <gtest/gtest.h>

#include "csv/csv_reader.h"
#include "csv/csv_writer.h"

namespace gleaner::csv {
namespace {

// Text that a spreadsheet would run, or that looks marked already, gets one single quote in front;
// everything reads back exactly, also through a CSV record (quotes, commas, line breaks).
TEST(SpreadsheetTextTest, MarksFormulaStartsAndReadsBackExactly) {
  struct Case {
    std::string text;
    std::string written;  // the CSV field as written
  } cases[] = {
      {R"(=HYPERLINK("http://x","open"))", R"x("'=HYPERLINK(""http://x"",""open"")")x"},
      {"+1+2", "'+1+2"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "'\tcmd"},
      {"\rcmd", "\"'\rcmd\""},
      {"'=x", "''=x"},
      {"'plain", "''plain"},
      {"'", "''"},
      {"=", "'="},
      {"", ""},
      {"plain name", "plain name"},
      {"a=b", "a=b"},
      {" lead", "\" lead\""},
      {"x, \"y\"\nz", "\"x, \"\"y\"\"\nz\""},
  };
  for (const Case& c : cases) {
    std::string field;
    AppendCsvTextField(&field, c.text);
    EXPECT_EQ(field, c.written) << c.text;
    EXPECT_EQ(SpreadsheetTextNeedsMark(c.text), MarkSpreadsheetText(c.text) != c.text) << c.text;
    EXPECT_EQ(UnmarkSpreadsheetText(MarkSpreadsheetText(c.text)), c.text) << c.text;

    auto reader = CsvReader::FromText(field + ",1\n");
    auto read = reader.Read();
    ASSERT_TRUE(read.ok() && *read) << c.text;
    EXPECT_EQ(UnmarkSpreadsheetText(reader.fields()[0]), c.text) << c.text;
  }
  // Plain fields are never touched: a number stays a number when written as one.
  std::string number;
  AppendCsvField(&number, "-5");
  EXPECT_EQ(number, "-5");
}

}  // namespace
}  // namespace gleaner::csv
