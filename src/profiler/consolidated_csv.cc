// ProfileReport::SaveToCSV: the consolidated sample CSV, one row per thread of every sample.
#include "base/logger.h"
#include "fsutil/paths.h"
#include "profiler/profile_report.h"
#include "profiler/thread_name.h"
#include "report/csv_writer.h"

namespace gleaner::profiler {

Result<std::string> ProfileReport::SaveToCSV() const {
  std::string path = fsutil::JoinPath({ProfileFolder, "consolidated_data.csv"});
  report::CsvWriter csv;
  if (Status opened = csv.Open(path); !opened.ok()) {
    log::Error("Could create csv file {}, {}", path, opened.message());
  }
  bool header_written = false;
  ThreadNameCache names(VornVersion);
  for (const SampleTime& t : SamplesTimestamps) {
    auto snap = SnapshotByTimestamp.find(t);
    if (snap == SnapshotByTimestamp.end()) continue;
    std::string time = report::FormatRFC3339(t);
    std::string total_threads = std::to_string(snap->second.TotalThreads);
    auto cpu = CPUByTimestamp.find(t);
    std::string total_cpu = report::FormatFloat(cpu == CPUByTimestamp.end() ? 0 : cpu->second);
    for (const auto& [id, ref] : snap->second.ThreadPerThreadID) {
      const threaddump::JavaThread& thread = *ref;
      if (!header_written) {
        Status s = csv.Write({"Timestamp (UTC)", "Total Threads", "CPU %", "TID", "NID", "Thread Name",
                              "App Name", "Flow Name", "Pool Name", "Status", "Thread CPU %", "Stack Hash"});
        if (!s.ok()) return s;
        header_written = true;
      }
      const ThreadNameParts& parts = names.Classify(thread.Name);
      auto share = snap->second.CPUPerThread.find(id);
      csv.Field(time);
      csv.Field(total_threads);
      csv.Field(total_cpu);
      csv.Field(std::to_string(id));
      csv.Field(thread.NID);
      csv.Field(thread.Name);
      csv.Field(parts.app);
      csv.Field(parts.flow);
      csv.Field(parts.pool);
      csv.Field(thread.Status);
      csv.Field(report::FormatFloat(share == snap->second.CPUPerThread.end() ? 0 : share->second));
      csv.Field(thread.StackHash);
      if (Status s = csv.EndRecord(); !s.ok()) return s;
    }
  }
  if (Status closed = csv.Close(); !closed.ok()) return closed;
  return path;
}

}  // namespace gleaner::profiler
