// The report set of a profile: ten PDF files with their CSV and PNG side files, written into the
// profile folder by ten writers that run at most three at a time, started in a fixed order, and
// stopped at a time bound. Render is called by one thread at a time per profile folder.
#pragma once

#include <chrono>
#include <memory>

#include "base/status.h"
#include "platform/env.h"
#include "profiler/profile_report.h"

namespace gleaner::report {

struct RenderOptions {
  // Writers still running at `bound` are told to stop; each ends at its next check and leaves no
  // file behind. A writer checks between the sections and rows of its document and every 4096
  // rows of the CSV it reads, so what it does between two checks is one step whose size the report
  // bounds (one chart, one row, the save of one document; the report holds at most
  // GLEANER_REPORT_MAX_THREADS thread samples). Render waits for every writer to end: a thread
  // cannot be cut off, and none may outlive the call. When they have not ended `grace` after the
  // stop, it says so in the log and goes on waiting.
  std::chrono::nanoseconds bound = std::chrono::seconds(300);
  std::chrono::nanoseconds grace = std::chrono::seconds(10);
  // Outline every row and cell; empty: when the log level is trace.
  std::optional<bool> outline;
};

// Writes the report set of `report` (built by Profiler::BuildReport, with its consolidated CSV)
// into its profile folder: 01_summary.pdf, 10_motion_less_analysis.pdf, 02_total_cpu_over_time.pdf,
// 03_cpu_per_app.pdf, 04_cpu_per_flow.pdf, 05_cpu_per_threadpool.pdf, 06_cpu_per_threadid.pdf,
// 07_per_thread_name.pdf, 08_per_stack.pdf and 09_blocked.pdf, and their side files. Each
// file appears whole or not at all (written under a temporary name and renamed). A writer's
// failure is logged ("Could not save PDF {}, {}") and the others go on; running past the bound is
// logged as "Couldn't generate the reports, {}". Returns when every writer has ended (see
// RenderOptions): ok when every writer succeeded, else the first failure or the time-out
// (kTimeout), all of them already logged.
// `env` gives the time the summary names as the generation time.
Status Render(const platform::Env& env, std::shared_ptr<const profiler::ProfileReport> report,
              RenderOptions options = {});

}  // namespace gleaner::report
