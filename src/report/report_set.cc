#include "report/report_set.h"

#include <array>
#include <atomic>
#include <mutex>
#include <span>

#include "base/logger.h"
#include "platform/task_group.h"
#include "profiler/profiler.h"
#include "report/pages.h"

namespace gleaner::report {
namespace {

using Writer = Status (*)(const PageContext&);

// The writers in the order they are started.
constexpr std::array<Writer, 10> kWriters = {
    writeSummaryPDF,          writeMotionlessAnalysis,   writeCPUOverTypePDF,     writeSummPerAppPDF,
    writeSummPerFlowPDF,      writeSummPerThreadpoolPDF, writeSummPerThreadIDPDF, writeSummPerThreadNamePDF,
    writeSummPerStackHashPDF, writeBlockedThreadsPDF,
};

// Writers running at once.
constexpr size_t kParallel = 3;

// Runs the writers on a task group of kParallel workers, each taking the next writer in order,
// and waits at most the bound; then asks the writers to stop and waits for them to end, logging
// when that takes longer than the grace. This is the one place that deals with the task group.
Status runWriters(std::span<const Writer> writers, const PageContext& ctx, std::stop_source& stop,
                  const RenderOptions& options) {
  std::atomic<size_t> next{0};
  std::mutex mu;
  Status first;
  platform::TaskGroup group(kParallel);
  for (size_t i = 0; i < kParallel; ++i) {
    Status added = group.Add([&](std::stop_token) -> Status {
      for (size_t w = next++; w < writers.size() && !ctx.stop.stop_requested(); w = next++) {
        Status s = writers[w](ctx);
        std::lock_guard lock(mu);
        if (!s.ok() && first.ok()) first = s;
      }
      return Status::Ok();
    });
    // A task that cannot start leaves its writers to the others.
    if (!added.ok()) log::Error("Couldn't generate the reports, {}", added.message());
  }
  Status waited = group.WaitFor(options.bound);
  if (waited.Is(Status::Kind::kTimeout)) {
    Status late = Status::Make(Status::Kind::kTimeout,
                               "the time limit of " + profiler::compactDuration(options.bound) + " passed");
    log::Error("Couldn't generate the reports, {}", late.message());
    stop.request_stop();
    group.RequestStop();
    if (!group.WaitFor(options.grace).ok()) {
      log::Error("report writers still running {} after the time limit",
                 profiler::compactDuration(options.grace));
      // Each ends at its next check; a writer's thread cannot be cut off, and none outlives Render.
      (void)group.Wait();
    }
    return late;
  }
  std::lock_guard lock(mu);
  return first;
}

}  // namespace

Status Render(const platform::Env& env, std::shared_ptr<const profiler::ProfileReport> report,
              RenderOptions options) {
  std::stop_source stop;
  PageContext ctx;
  ctx.report = std::move(report);
  ctx.stop = stop.get_token();
  ctx.outline = options.outline.value_or(log::Enabled(log::Level::kTrace));
  ctx.now = env.clock->Now();
  ctx.aggregations = std::make_shared<SharedAggregations>(ctx.rep().aggregatedCSVpath, PageAggregations());
  return runWriters(kWriters, ctx, stop, options);
}

}  // namespace gleaner::report
