// A hand-built profile for the report tests: samples of threads with chosen names, states,
// shares and stacks, turned into the report model and its consolidated CSV as the report builder
// leaves them, in a temporary profile folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/strings.h"
#include "profiler/lock_history.h"
#include "profiler/profile_report.h"
#include "profiler/profiler_config.h"
#include "profiler/thread_name.h"
#include "testing/temp_dir.h"

namespace gleaner::report::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct SampleThread {
  int64_t id;
  std::string name;
  double share;  // negative: the sample has no share for it
  std::string state = "RUNNABLE";
  std::vector<std::string> stack = {"\tat java.lang.Thread.run(Thread.java:840)"};
};

// The wall-clock reading of the first sample: 2026-12-14 03:38:09.
inline profiler::SampleTime FirstSampleTime() {
  using namespace std::chrono;
  return sys_days{year{2026} / 12 / 14} + hours{3} + minutes{38} + seconds{9};
}

class ProfileFixture {
 public:
  explicit ProfileFixture(std::string version = "4.3.0") {
    rep_->VornVersion = std::move(version);
    rep_->ProfileFolder = dir_.str();
    rep_->Config = std::make_shared<profiler::ProfilerConfig>(profiler::DefaultConfig());
  }

  // Adds a sample `offset` after the first one.
  void Sample(std::chrono::seconds offset, double total_cpu, const std::vector<SampleThread>& threads,
              const std::vector<std::string>& problems = {}) {
    profiler::SampleTime t = FirstSampleTime() + offset;
    profiler::cpuSnapshot& snap = rep_->SnapshotByTimestamp[t];
    snap.Timestamp = t;
    snap.TotalCPU = total_cpu;
    snap.TotalThreads = static_cast<int64_t>(threads.size());
    snap.Problems = problems;
    rep_->SamplesTimestamps.push_back(t);
    rep_->CPUByTimestamp[t] = total_cpu;
    rep_->ProblemsIdentified.insert(rep_->ProblemsIdentified.end(), problems.begin(), problems.end());
    rep_->SummaryCounts[profiler::kCountSamples]++;
    for (const SampleThread& st : threads) {
      threaddump::JavaThread th;
      th.Name = st.name;
      th.ThreadID = st.id;
      th.TID = fmt::format("0x{:016x}", st.id);
      th.NID = fmt::format("0x{:x}", st.id);
      th.Status = st.state;
      th.Stack = st.stack;
      th.StackHash = Sha256::Hex(strings::Join(st.stack, "\n"));
      if (st.share >= 0) {
        snap.CPUPerThread[st.id] = st.share;
        rep_->hasCPUByThread = true;
      }
      profiler::ThreadNameParts parts = profiler::parseThreadName(rep_->VornVersion, st.name);
      if (!parts.app.empty()) rep_->SummaryCounts[profiler::kCountByApp + parts.app]++;
      rep_->SummaryCounts[profiler::kCountThreads]++;
      rep_->SummaryCounts[profiler::kCountByStatus + st.state]++;
      if (st.state == "BLOCKED") {
        rep_->BlockedThreads[th.TID]++;
        rep_->BlockedStackHashes[th.StackHash.substr(0, 10)]++;
      }
      rep_->StackHashesByID[th.StackHash.substr(0, 10)] = st.stack;
      snap.ThreadPerThreadID[st.id] = std::make_shared<const threaddump::JavaThread>(std::move(th));
    }
  }

  // Which runtime the profile is about, as its facts files would tell it.
  void Runtime(profiler::RuntimeFacts facts) { rep_->Runtime = std::move(facts); }

  // The finished report, with its consolidated CSV written.
  std::shared_ptr<const profiler::ProfileReport> Finish() {
    auto& r = *rep_;
    r.TotalSamples = static_cast<int64_t>(r.SamplesTimestamps.size());
    if (r.TotalSamples > 0) {
      r.FromTime = r.SamplesTimestamps.front();
      r.ToTime = r.SamplesTimestamps.back();
      r.TotalDuration = r.ToTime - r.FromTime;
    }
    r.LockChains = profiler::RecurringLockChains(r);
    auto csv = r.SaveToCSV();
    EXPECT_TRUE(csv.ok()) << csv.status().message();
    r.aggregatedCSVpath = csv.ok() ? *csv : "";
    return rep_;
  }

  const fs::path& folder() const { return dir_.path(); }
  fs::path File(const std::string& name) const { return dir_.path() / name; }

 private:
  gleaner::testing::TempDir dir_;
  std::shared_ptr<profiler::ProfileReport> rep_ = std::make_shared<profiler::ProfileReport>();
};

// The names of the files in `folder`, sorted.
inline std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace gleaner::report::testing
