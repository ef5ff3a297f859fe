// The columns of the consolidated sample CSV, "consolidated_data.csv": one definition that the
// writer (ProfileReport::SaveToCSV, consolidated_csv.cc) takes the header from and the report's
// aggregations (report/aggregation.h) address columns by. Constants only; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace gleaner::profiler {

inline constexpr const char* kConsolidatedCsvFile = "consolidated_data.csv";

// Columns of the consolidated CSV, by position.
enum ConsolidatedColumn : int {
  kColTimestamp = 0,     // the sample's time, RFC 3339
  kColTotalThreads = 1,  // the sample's thread count
  kColCPU = 2,           // the process's CPU in the sample, in percent of one core
  kColTID = 3,           // the thread's operating-system id
  kColNID = 4,           // its "nid=" token
  kColThreadName = 5,
  kColAppName = 6,
  kColFlowName = 7,
  kColPoolName = 8,
  kColStatus = 9,
  kColThreadCPU = 10,  // the thread's share of the CPU time all threads used in the sample
  kColStackHash = 11,
};

// What a column holds. Text columns hold names and words taken from the runtime (and so from
// whoever names its threads and applications): a spreadsheet must never take them for formulas
// (csv/csv_writer.h, AppendCsvTextField). Numbers and times are written as they are, so a negative
// number stays a number.
enum class ColumnKind { kTime, kNumber, kText };

struct ConsolidatedColumnSpec {
  std::string_view name;  // the header's field
  ColumnKind kind;
};

inline constexpr std::array<ConsolidatedColumnSpec, 12> kConsolidatedColumns = {{
    {"Timestamp (UTC)", ColumnKind::kTime},
    {"Total Threads", ColumnKind::kNumber},
    {"CPU %", ColumnKind::kNumber},
    {"TID", ColumnKind::kNumber},
    {"NID", ColumnKind::kText},
    {"Thread Name", ColumnKind::kText},
    {"App Name", ColumnKind::kText},
    {"Flow Name", ColumnKind::kText},
    {"Pool Name", ColumnKind::kText},
    {"Status", ColumnKind::kText},
    {"Thread CPU %", ColumnKind::kNumber},
    {"Stack Hash", ColumnKind::kText},
}};

// Whether column `column` (any int) is a text column of the consolidated CSV.
constexpr bool IsConsolidatedTextColumn(int column) {
  return column >= 0 && static_cast<size_t>(column) < kConsolidatedColumns.size() &&
         kConsolidatedColumns[static_cast<size_t>(column)].kind == ColumnKind::kText;
}

}  // namespace gleaner::profiler
