// ProfileReport::SaveToCSV: the consolidated sample CSV, one row per thread of every sample.
#include "base/logger.h"
#include "csv/csv_writer.h"
#include "fsutil/paths.h"
#include "profiler/profile_report.h"
#include "profiler/thread_name.h"

namespace gleaner::profiler {

Result<std::string> ProfileReport::SaveToCSV() const {
  std::string path = fsutil::JoinPath({ProfileFolder, "consolidated_data.csv"});
  csv::CsvWriter out;
  if (Status opened = out.Open(path); !opened.ok()) {
    log::Error("Could create csv file {}, {}", path, opened.message());
  }
  bool header_written = false;
  ThreadNameCache names(VornVersion);
  for (const SampleTime& t : SamplesTimestamps) {
    auto snap = SnapshotByTimestamp.find(t);
    if (snap == SnapshotByTimestamp.end()) continue;
    std::string time = csv::FormatRFC3339(t);
    std::string total_threads = std::to_string(snap->second.TotalThreads);
    auto cpu = CPUByTimestamp.find(t);
    std::string total_cpu = csv::FormatFloat(cpu == CPUByTimestamp.end() ? 0 : cpu->second);
    for (const auto& [id, ref] : snap->second.ThreadPerThreadID) {
      const threaddump::JavaThread& thread = *ref;
      if (!header_written) {
        Status s = out.Write({"Timestamp (UTC)", "Total Threads", "CPU %", "TID", "NID", "Thread Name",
                              "App Name", "Flow Name", "Pool Name", "Status", "Thread CPU %", "Stack Hash"});
        if (!s.ok()) return s;
        header_written = true;
      }
      const ThreadNameParts& parts = names.Classify(thread.Name);
      auto share = snap->second.CPUPerThread.find(id);
      out.Field(time);
      out.Field(total_threads);
      out.Field(total_cpu);
      out.Field(std::to_string(id));
      out.Field(thread.NID);
      out.Field(thread.Name);
      out.Field(parts.app);
      out.Field(parts.flow);
      out.Field(parts.pool);
      out.Field(thread.Status);
      out.Field(csv::FormatFloat(share == snap->second.CPUPerThread.end() ? 0 : share->second));
      out.Field(thread.StackHash);
      if (Status s = out.EndRecord(); !s.ok()) return s;
    }
  }
  if (Status closed = out.Close(); !closed.ok()) return closed;
  return path;
}

}  // namespace gleaner::profiler
