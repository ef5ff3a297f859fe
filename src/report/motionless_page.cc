// 10_motion_less_analysis.pdf: runs the motionless analysis over the report and lists every
// thread that stayed on one stack longer than a condition allows, with its stack.
#include <algorithm>

#include "profiler/motionless_analysis.h"
#include "profiler/profiler.h"
#include "profiler/thread_name.h"
#include "report/pages.h"

namespace gleaner::report {
namespace {

void addProblem(draw::Document& doc, const std::string& version, int number,
                const profiler::motionLessProblem& p) {
  // The problem's heading lines and the top of its stack go on one page.
  KeepTogether(doc, 19 + 3 * static_cast<double>(std::min<size_t>(p.stack.size(), 3)));
  TextRow(doc, 5, fmt::format("PROBLEM #{} - {}", number, p.condition.Title), Style(8, "B", 'C', 2));
  TextRow(doc, 4,
          fmt::format("PID {} stalled from {} to {} - {}", p.pid, WallClockText(p.fromTime),
                      WallClockText(p.toTime), profiler::compactDuration(p.toTime - p.fromTime)),
          Style(8, "", 'C'));
  TextRow(doc, 3, "thread name: " + p.threadName, Style(6));
  profiler::ThreadNameParts parts = profiler::parseThreadName(version, p.threadName);
  TextRow(doc, 5, fmt::format("app: {} - flow: {}", parts.app, parts.flow), Style(6));
  draw::TextStyle stack = Style(6);
  stack.family = "courier";
  for (const std::string& line : p.stack) TextRow(doc, 3, line, stack);
}

}  // namespace

Status writeMotionlessAnalysis(const PageContext& ctx) {
  return WritePdf(ctx, "10_motion_less_analysis.pdf", [](const PageContext& ctx, draw::Document& doc) {
    doc.Title("Motionless Threads analysis");
    TextRow(doc, 5, "This report show potential hanging JVM threads when the Vorn Application",
            Style(7, "I"));
    std::vector<profiler::MotionLessAnalysisCondition> conditions;
    if (ctx.rep().Config) conditions = ctx.rep().Config->MotionLessAnalysis.Conditions;
    profiler::motionLessAnalysis analysis(ctx.report, std::move(conditions));
    if (Status s = analysis.analyze(); !s.ok()) return s;
    if (analysis.problems().empty()) {
      NoDataRow(doc);
      return Status::Ok();
    }
    int number = 0;
    for (const auto& p : analysis.problems()) {
      if (Status s = ctx.Stopped(); !s.ok()) return s;
      addProblem(doc, ctx.rep().VornVersion, ++number, p);
    }
    return Status::Ok();
  });
}

}  // namespace gleaner::report
