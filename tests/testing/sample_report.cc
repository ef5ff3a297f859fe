/*
 * Builds a ProfileReport in memory from hand-written samples. Each sample becomes a cpuSnapshot at
 * SampleTimeOf(its index), and each thread becomes a JavaThread whose stack lines are assembled in
 * thread-dump form and then analysed. The same loop fills the report's per-timestamp maps, its
 * list of sample times and its time range.
 */
#include "testing/sample_report.h"

#include <fmt/format.h>

namespace gleaner::testing {

profiler::SampleTime SampleTimeOf(size_t i) {
  using namespace std::chrono;
  // The time is UTC-based: sample 0 is 2024-03-01 09:00:00, and sample 90 is 09:01:30.
  return sys_days(year(2024) / 3 / 1) + hours(9) + seconds(static_cast<int64_t>(i));
}

std::shared_ptr<profiler::ProfileReport> MakeReport(const std::vector<Sample>& samples,
                                                    const std::string& version,
                                                    const std::vector<double>& totals) {
  auto rep = std::make_shared<profiler::ProfileReport>();
  rep->VornVersion = version;
  rep->ProfileFolder = "/tmp/prof_20240301T090000_pid4711";
  rep->TotalSamples = static_cast<int64_t>(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    profiler::cpuSnapshot snap;
    snap.Timestamp = SampleTimeOf(i);
    for (const SampleThread& s : samples[i]) {
      threaddump::JavaThread t;
      t.Name = s.name;
      t.ThreadID = s.id;
      // For id 5, the TID is 0x00007f0000000005 and the NID is 0x5.
      t.TID = fmt::format("0x{:016x}", 0x7f0000000000 + s.id);
      t.NID = fmt::format("0x{:x}", s.id);
      t.Status = s.state;
      for (size_t f = 0; f < s.frames.size(); ++f) {
        t.Stack.push_back("\tat " + s.frames[f]);
        // Lock lines go right after the top frame, before any lower frames.
        if (f == 0) {
          for (const auto& l : s.lock_lines) t.Stack.push_back("\t" + l);
        }
      }
      // Analysed once the stack is complete, before the thread is frozen as const.
      t.analyze();
      // A thread without a share is left out of CPUPerThread rather than given 0.
      if (s.share) snap.CPUPerThread[s.id] = *s.share;
      snap.ThreadPerThreadID[s.id] = std::make_shared<const threaddump::JavaThread>(std::move(t));
    }
    snap.TotalThreads = static_cast<int64_t>(samples[i].size());
    // If totals is shorter than samples, the later samples get 0.
    snap.TotalCPU = i < totals.size() ? totals[i] : 0;
    rep->CPUByTimestamp[snap.Timestamp] = snap.TotalCPU;
    rep->SamplesTimestamps.push_back(snap.Timestamp);
    rep->SnapshotByTimestamp.emplace(snap.Timestamp, std::move(snap));
  }
  // An empty sample list leaves FromTime and ToTime at their defaults.
  if (!samples.empty()) {
    rep->FromTime = rep->SamplesTimestamps.front();
    rep->ToTime = rep->SamplesTimestamps.back();
  }
  return rep;
}

}  // namespace gleaner::testing
