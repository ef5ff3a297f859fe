// The aggregation engine of the report pages: groups the rows of the consolidated sample CSV by
// one or more key columns and computes, per group, the count, sum, average, minimum, maximum and
// share of the grand total of one numeric column. The CSV is read in one streaming pass, which
// can serve several aggregations at once, so memory grows with the number of groups, not with the
// rows. Every call opens the file by itself
// and builds its own result, so calls from several threads are independent.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "base/status.h"
#include "profiler/consolidated_csv.h"
#include "profiler/profile_report.h"

namespace gleaner::report {

// Columns of the consolidated CSV, by position (defined with the writer of the file).
using profiler::ConsolidatedColumn;
using enum profiler::ConsolidatedColumn;

// One group.
struct AggregationResult {
  std::vector<std::string> Columns;  // the key values, in the order of the key columns
  double Avg = 0;                    // running mean of the values
  double Max = 0;
  double Min = 0;
  double Count = 0;  // rows of the group
  double Sum = 0;
  double Share = 0;  // Sum / grand total of the file: NaN when the total is zero

  // The key values joined with tabs: two rows are in one group when these are equal.
  std::string columnsString() const;
};

// The groups of one aggregation, in the order of their first row in the file.
using AggregationResults = std::vector<AggregationResult>;

// Aggregates the CSV at `csv_path` (a header line, then data rows; the consolidated CSV) by
// `key_columns` (zero-based, at least one) over `value_column`. Key values from the text columns
// of the consolidated CSV (profiler::IsConsolidatedTextColumn) are read without the mark that
// keeps spreadsheets from running them (csv/spreadsheet_text.h), so they are the names the
// profile saw. Returns the groups in the order of their first row (an empty list for an empty
// file or a header alone). Errors: the open error; the reader's errors
// (a record with another number of fields, a stray quote, an oversize record, each with its
// line); "CSV column {} is not float value. {}" (the value column and the field); a key or value
// column beyond the record; "aggregation stopped" (kInterrupted) when `stop` is requested.
Result<AggregationResults> AggregateFromCSV(const std::string& csv_path, const std::vector<int>& key_columns,
                                            int value_column, const std::stop_token& stop = {});
// One aggregation to make: its key columns (at least one) and its value column.
struct AggregationRequest {
  std::vector<int> key_columns;
  int value_column = 0;

  bool operator==(const AggregationRequest&) const = default;
};

// Several aggregations of the CSV at `csv_path` in one pass over it: result i is what
// AggregateFromCSV(csv_path, requests[i].key_columns, requests[i].value_column, stop) gives, its
// own errors included; an error of the file (opening, reading) or the stop ends every aggregation
// not failed before it.
std::vector<Result<AggregationResults>> AggregateManyFromCSV(const std::string& csv_path,
                                                             const std::vector<AggregationRequest>& requests,
                                                             const std::stop_token& stop = {});
// The same over the report's consolidated CSV (aggregatedCSVpath).
Result<AggregationResults> AggregateFromCSV(const profiler::ProfileReport& report,
                                            const std::vector<int>& key_columns, int value_column,
                                            const std::stop_token& stop = {});

// Writes `results`, aggregated by `key_columns` of the consolidated CSV, as CSV into `path`
// (through a temporary file in the same folder, renamed into place): a header of "Col 0", "Col 1",
// ... (one per key value of the first result), "Avg", "Max", "Min", "Count", "Sum", "Share", then
// one record per result with its key values and the six numbers in "%f" form (NaN, +Inf and -Inf
// spelled so). Key values of text columns are marked so that a spreadsheet shows them as text
// (csv/spreadsheet_text.h); times and numbers are written as they are. An empty list gives an
// empty file. Returns the write error; no file is left then.
Status ToCsv(const AggregationResults& results, const std::vector<int>& key_columns, const std::string& path);

// Sorts by Share, largest first; a NaN share sorts after every number. Ties keep their order.
void ByShare(AggregationResults& results);
// Sorts by the tab-joined key, greatest first in byte order. Ties keep their order.
void ByColumns(AggregationResults& results);

}  // namespace gleaner::report
