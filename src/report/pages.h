// The ten writers of the report set, one PDF each (with their side files), in the order the set
// starts them. Each builds its document from the finished report and saves it through WritePdf;
// each returns its failure (already logged) and never ends the process. Writers share nothing
// but the read-only report, so any of them may run beside the others.
#pragma once

#include <functional>
#include <string>

#include "base/status.h"
#include "draw/document.h"
#include "draw/pie_chart.h"
#include "report/aggregation.h"
#include "report/page_frame.h"

namespace gleaner::report {

// 01_summary.pdf: header line, profile summary, warnings (and 01_summary_problems.csv).
Status writeSummaryPDF(const PageContext& ctx);
// 10_motion_less_analysis.pdf: the threads that stayed on one stack too long.
Status writeMotionlessAnalysis(const PageContext& ctx);
// 02_total_cpu_over_time.pdf: total CPU chart and table (and 02_total_cpu_over_time.png).
Status writeCPUOverTypePDF(const PageContext& ctx);
// 03_cpu_per_app.pdf, 04_cpu_per_flow.pdf, 05_cpu_per_threadpool.pdf: CPU per group, then over
// time per group (and the _over_time.csv of each).
Status writeSummPerAppPDF(const PageContext& ctx);
Status writeSummPerFlowPDF(const PageContext& ctx);
Status writeSummPerThreadpoolPDF(const PageContext& ctx);
// 06_cpu_per_threadid.pdf and 07_per_thread_name.pdf (with their CSVs), 08_per_stack.pdf.
Status writeSummPerThreadIDPDF(const PageContext& ctx);
Status writeSummPerThreadNamePDF(const PageContext& ctx);
Status writeSummPerStackHashPDF(const PageContext& ctx);
// 09_blocked.pdf: blocked threads by id and by stack hash.
Status writeBlockedThreadsPDF(const PageContext& ctx);

// The aggregations of the consolidated CSV that the writers ask for (the group pages and their
// over-time sections), to be made in one shared pass.
std::vector<AggregationRequest> PageAggregations();

// Shared by the pages of one kind.

// The pie slices and table rows of a group page's summary, from its results sorted by share:
// a slice per group with a positive share (labelled "<key> (<share> %)" from a share of 0.05 up),
// a row per group with its figures, except that with `fold_small` the groups below a share of
// 0.01 are folded into one last "Others" row. Keys are shown by GroupName. With `names`, each
// group's row has the name `names` gives its key after the key, and its label
// "<key> <name> (<share> %)"; the "Others" row has an empty name.
struct GroupSummary {
  std::vector<draw::PieSlice> slices;
  std::vector<std::vector<std::string>> rows;
};
using GroupNames = std::function<std::string(const std::string& key)>;
GroupSummary summarizeGroups(const AggregationResults& by_share, bool fold_small,
                             const GroupNames& names = {});

// The top of the total-CPU chart's axis for the process's CPU `values` (percent of one core): 100
// while they stay within one core, else the next multiple of 100 at or above every value.
double TotalCPUAxisTop(const std::vector<double>& values);

// The over-time section of a group page: aggregates `key_column` and the timestamp, writes the
// side CSV `csv_file` (groups by descending key) and adds the chart titled `title`; nothing when
// there is no row.
Status addOverTime(const PageContext& ctx, draw::Document& doc, int key_column, std::string_view csv_file,
                   std::string_view title);

}  // namespace gleaner::report
