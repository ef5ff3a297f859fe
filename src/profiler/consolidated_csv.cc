// ProfileReport::SaveToCSV: the consolidated sample CSV, one row per thread of every sample.
#include "profiler/consolidated_csv.h"

#include <string_view>
#include <unordered_map>

#include "base/logger.h"
#include "csv/csv_writer.h"
#include "fsutil/paths.h"
#include "profiler/profile_report.h"
#include "profiler/thread_name.h"

namespace gleaner::profiler {
namespace {

// Pins the kinds of the columns this file writes as text or as a number, so a change to
// kConsolidatedColumns that contradicts the encoding below stops the build.
static_assert(kConsolidatedColumns[kColNID].kind == ColumnKind::kText &&
                  kConsolidatedColumns[kColStatus].kind == ColumnKind::kText &&
                  kConsolidatedColumns[kColStackHash].kind == ColumnKind::kText &&
                  kConsolidatedColumns[kColThreadCPU].kind == ColumnKind::kNumber,
              "the rows below write the columns of this kind");

// The NID, name, app, flow, pool and status fields of a thread's rows, encoded: all text.
std::string encodeThreadFields(const threaddump::JavaThread& thread, const ThreadNameParts& parts) {
  // Yields the encoded fields for columns 4 to 9, joined by commas and ready for EncodedFields.
  // Every field goes through the text encoding.
  std::string out;
  csv::AppendCsvTextField(&out, thread.NID);
  for (std::string_view field :
       {std::string_view(thread.Name), std::string_view(parts.app), std::string_view(parts.flow),
        std::string_view(parts.pool), std::string_view(thread.Status)}) {
    out += ',';
    csv::AppendCsvTextField(&out, field);
  }
  return out;
}

}  // namespace

Result<std::string> ProfileReport::SaveToCSV() const {
  std::string path = fsutil::JoinPath({ProfileFolder, kConsolidatedCsvFile});
  csv::CsvWriter out;
  if (Status opened = out.Open(path); !opened.ok()) {
    log::Error("Could create csv file {}, {}", path, opened.message());
  }
  // The header is written just before the first row, so a report with no thread row yields a file
  // with no header.
  bool header_written = false;
  ThreadNameCache names(VornVersion);
  // The fields a thread record gives every row it appears in, encoded once per record: most
  // records are shared by many samples.
  std::unordered_map<const threaddump::JavaThread*, std::string> thread_fields;
  std::string sample_fields;
  for (const SampleTime& t : SamplesTimestamps) {
    auto snap = SnapshotByTimestamp.find(t);
    // Timestamps without a snapshot are skipped; a sample without a CPU reading writes 0.
    if (snap == SnapshotByTimestamp.end()) continue;
    auto cpu = CPUByTimestamp.find(t);
    sample_fields.clear();
    // Columns 0 to 2 are encoded once per sample and reused for each of its thread rows.
    csv::AppendCsvField(&sample_fields, csv::FormatRFC3339(t));
    sample_fields += ',';
    csv::AppendCsvField(&sample_fields, std::to_string(snap->second.TotalThreads));
    sample_fields += ',';
    csv::AppendCsvField(&sample_fields, csv::FormatFloat(cpu == CPUByTimestamp.end() ? 0 : cpu->second));
    for (const auto& [id, ref] : snap->second.ThreadPerThreadID) {
      const threaddump::JavaThread& thread = *ref;
      if (!header_written) {
        for (const ConsolidatedColumnSpec& column : kConsolidatedColumns) out.Field(column.name);
        if (Status s = out.EndRecord(); !s.ok()) return s;
        header_written = true;
      }
      // try_emplace inserts an empty entry only for a record address not seen before; only then is
      // the thread classified and encoded.
      auto [fields, added] = thread_fields.try_emplace(&thread);
      if (added) fields->second = encodeThreadFields(thread, names.Classify(thread.Name));
      auto share = snap->second.CPUPerThread.find(id);
      // Row order follows the column table: sample fields, TID, the thread fields, the thread's
      // CPU share (0 when absent), then the stack hash as text.
      out.EncodedFields(sample_fields);
      out.Field(std::to_string(id));
      out.EncodedFields(fields->second);
      out.Field(csv::FormatFloat(share == snap->second.CPUPerThread.end() ? 0 : share->second));
      out.TextField(thread.StackHash);
      if (Status s = out.EndRecord(); !s.ok()) return s;
    }
  }
  // Any failed record has already ended the save with its status. The path is returned only after
  // Close succeeds.
  if (Status closed = out.Close(); !closed.ok()) return closed;
  return path;
}

}  // namespace gleaner::profiler
