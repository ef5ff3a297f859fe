// The per-group pages 03 to 08: the consolidated samples grouped by application, flow, pool,
// thread id, thread name or stack hash, drawn as a pie of the groups' shares and a table in which
// the small groups are folded into "Others"; the stack-hash page adds the stacks themselves, and
// the application, flow and pool pages go on with their over-time chart.
#include <fmt/format.h>

#include <functional>

#include "base/logger.h"
#include "base/number_text.h"
#include "draw/chart.h"
#include "report/pages.h"
#include "report/thread_names.h"

namespace gleaner::report {
namespace {

// Groups with a share at or above this get a labelled slice; smaller ones an unlabelled one.
constexpr double kLabelShare = 0.05;
// Groups with a share below this are folded into "Others" (on the pages that fold).
constexpr double kFoldShare = 0.01;
// The report keeps the stacks by the first characters of their hashes.
constexpr size_t kStackPrefix = 10;

struct GroupPage {
  std::string_view file;
  std::string_view title;
  int key_column;
  std::string label;          // the table's first header
  std::string_view note;      // empty: none
  bool fold_small;            // fold the groups below kFoldShare into "Others"
  std::string_view side_csv;  // the aggregation, unsorted; empty: none
  int label_width = 5;        // twelfths of the key's column
  bool thread_names = false;  // the key is a thread id: its name goes beside it
};

std::vector<std::string> figures(std::vector<std::string> labels, double avg, double min, double max,
                                 double count, double sum, double share) {
  for (double figure : {avg, min, max, count, sum}) labels.push_back(WholeText(figure));
  labels.push_back(PercentText(share * 100, 2));
  return labels;
}

}  // namespace

GroupSummary summarizeGroups(const AggregationResults& by_share, bool fold_small, const GroupNames& names) {
  GroupSummary out;
  bool folded = false;
  double others_count = 0, others_sum = 0, others_share = 0, others_min = 9999999, others_max = 0;
  for (const AggregationResult& r : by_share) {
    std::vector<std::string> labels = {GroupName(r.Columns[0])};
    if (names) labels.push_back(names(r.Columns[0]));
    if (r.Share >= kLabelShare) {
      std::string label = names && !labels[1].empty() ? labels[0] + " " + labels[1] : labels[0];
      out.slices.push_back({r.Share, fmt::format("{} ({} %)", label, WholeText(r.Share * 100))});
    } else if (r.Share > 0) {
      out.slices.push_back({r.Share, ""});
    }
    if (fold_small && r.Share < kFoldShare) {
      folded = true;
      others_count += r.Count;
      others_sum += r.Sum;
      others_share += r.Share;
      if (r.Min < others_min) others_min = r.Min;
      if (r.Max > others_max) others_max = r.Max;
      continue;
    }
    out.rows.push_back(figures(std::move(labels), r.Avg, r.Min, r.Max, r.Count, r.Sum, r.Share));
  }
  if (folded) {
    std::vector<std::string> others = {"Others"};
    if (names) others.emplace_back();
    out.rows.push_back(figures(std::move(others), others_sum / others_count, others_min, others_max,
                               others_count, others_sum, others_share));
  }
  return out;
}

namespace {

// The pie of the shares, the table and its footer.
Status addAggregationSummary(const PageContext& ctx, draw::Document& doc, const GroupPage& page,
                             const AggregationResults& results) {
  GroupNames names;
  if (page.thread_names) {
    names = [by_id = NameThreads(ctx.rep()).by_id](const std::string& id) { return TextOf(by_id, id); };
  }
  GroupSummary summary = summarizeGroups(results, page.fold_small, names);
  if (!summary.slices.empty()) {
    draw::PieChart pie;
    pie.width = static_cast<int>(draw::kPageWidthMm * draw::kPixelsPerMm);
    pie.slices = std::move(summary.slices);
    auto image = draw::RenderPie(pie);
    if (!image.ok()) return image.status();
    doc.Row(
        130,
        {{12, draw::ImageCell{std::make_shared<const draw::Image>(std::move(image).value()), 100, true}}});
  }
  draw::TableSpec table;
  table.header = {page.label};
  table.widths = {page.label_width};
  if (names) {
    // The name takes the rest of the key's five twelfths and the row's last one.
    table.header.push_back("Thread name");
    table.widths.push_back(6 - page.label_width);
  }
  for (const char* figure : {"Avg %", "Min %", "Max %", "Count", "Sum %", "Share"}) {
    table.header.push_back(figure);
    table.widths.push_back(1);
  }
  table.header_font = Style(9, "B", 'L', 0);
  table.content_font = Style(9, "", 'L', 0);
  table.row_lines = true;
  table.rows = std::move(summary.rows);
  doc.Table(table);
  TextRow(doc, 3, "Ordered by 'share' column descending", Style(6, "I", 'R', 2));
  return Status::Ok();
}

// The stacks of the groups that used CPU, in share order.
Status addRelevantStacks(const PageContext& ctx, draw::Document& doc, const AggregationResults& results) {
  if (results.empty()) return Status::Ok();
  const auto& stacks = ctx.rep().StackHashesByID;
  // A heading and the first lines of its stack go on one page.
  auto needed = [&](const std::string& prefix) {
    auto lines = stacks.find(prefix);
    size_t n = lines == stacks.end() ? 0 : std::min<size_t>(lines->second.size(), 3);
    return 5 + 3 * static_cast<double>(n);
  };
  KeepTogether(doc, 10 + needed(results.front().Columns[0].substr(0, kStackPrefix)));
  doc.Title("Relevant stacks");
  for (const AggregationResult& r : results) {
    if (!(r.Avg > 0)) continue;
    if (Status s = ctx.Stopped(); !s.ok()) return s;
    std::string prefix = r.Columns[0].substr(0, kStackPrefix);
    KeepTogether(doc, needed(prefix));
    TextRow(doc, 5,
            fmt::format("Hash {} | Share {} % | Average CPU {} % ", prefix, WholeText(r.Share * 100),
                        numtext::Fixed(r.Avg, 1)),
            Style(8, "B", 'L', 4));
    auto lines = stacks.find(prefix);
    if (lines == stacks.end()) continue;
    for (const std::string& line : lines->second) TextRow(doc, 3, line, Style(6, "", 'L', 2));
  }
  return Status::Ok();
}

// A group page's summary: title, aggregation, side CSV, "no data" or the note, pie and table.
// Gives the results sorted by share (empty when there are none).
Result<AggregationResults> addSummary(const PageContext& ctx, draw::Document& doc, const GroupPage& page) {
  doc.Title(page.title);
  auto results = ctx.Aggregate({page.key_column}, kColThreadCPU);
  if (!results.ok()) return results.status();
  if (!page.side_csv.empty()) {
    std::string path = ctx.PathOf(page.side_csv);
    if (Status s = ToCsv(*results, {page.key_column}, path); !s.ok())
      log::Error("Could create csv file {}, {}", path, s.message());
  }
  if (results->empty()) {
    NoDataRow(doc);
    return results;
  }
  if (!page.note.empty()) TextRow(doc, 7, std::string(page.note), Style(8, "", 'C', 4));
  ByShare(*results);
  if (Status s = addAggregationSummary(ctx, doc, page, *results); !s.ok()) return s;
  return results;
}

Status writeGroupPage(
    const PageContext& ctx, const GroupPage& page,
    const std::function<Status(const PageContext&, draw::Document&, const AggregationResults&)>& more) {
  return WritePdf(ctx, page.file, [&](const PageContext& ctx, draw::Document& doc) -> Status {
    auto results = addSummary(ctx, doc, page);
    if (!results.ok()) return results.status();
    if (Status s = ctx.Stopped(); !s.ok()) return s;
    return more ? more(ctx, doc, *results) : Status::Ok();
  });
}

// The over-time section that follows the summary of the application, flow and pool pages.
auto overTime(int key_column, std::string_view csv_file, std::string_view title) {
  return [=](const PageContext& ctx, draw::Document& doc, const AggregationResults&) {
    return addOverTime(ctx, doc, key_column, csv_file, title);
  };
}

}  // namespace

Status writeSummPerAppPDF(const PageContext& ctx) {
  return writeGroupPage(
      ctx, {"03_cpu_per_app.pdf", "CPU per Application", kColAppName, "Application", "", true, ""},
      overTime(kColAppName, "03_cpu_per_app_over_time.csv", "CPU over time per Application"));
}

Status writeSummPerFlowPDF(const PageContext& ctx) {
  return writeGroupPage(ctx,
                        {"04_cpu_per_flow.pdf", "CPU per Flow", kColFlowName, "Flow Name", "", false, ""},
                        overTime(kColFlowName, "04_cpu_per_flow_over_time.csv", "CPU over time per Flow"));
}

Status writeSummPerThreadpoolPDF(const PageContext& ctx) {
  return writeGroupPage(
      ctx, {"05_cpu_per_threadpool.pdf", "CPU per Threadpool", kColPoolName, "Threadpool", "", true, ""},
      overTime(kColPoolName, "05_cpu_per_threadpool_over_time.csv", "CPU over time per Thread pool"));
}

Status writeSummPerThreadIDPDF(const PageContext& ctx) {
  return writeGroupPage(ctx,
                        {"06_cpu_per_threadid.pdf", "CPU per Thread ID", kColTID, "Thread ID", "", true,
                         "06_cpu_per_threadid.csv", 2, true},
                        nullptr);
}

Status writeSummPerThreadNamePDF(const PageContext& ctx) {
  return writeGroupPage(
      ctx,
      {"07_per_thread_name.pdf", "CPU per Thread Name", kColThreadName, "Thread Name",
       "Note: Thread Name can change over time. This means that the next aggregation can differ "
       "from same aggregation by thread ID",
       true, "07_per_thread_name.csv"},
      nullptr);
}

Status writeSummPerStackHashPDF(const PageContext& ctx) {
  return writeGroupPage(
      ctx,
      {"08_per_stack.pdf", "CPU per Stack hash", kColStackHash, "Stack composition (stack hash)",
       "Note: the Stack hash is calculated from all the stack trace for the thread. It's a way "
       "to identify what threads are doing the same task.",
       true, "", 6},
      addRelevantStacks);
}

std::vector<AggregationRequest> PageAggregations() {
  std::vector<AggregationRequest> requests;
  for (int key : {kColAppName, kColFlowName, kColPoolName, kColTID, kColThreadName, kColStackHash})
    requests.push_back({{key}, kColThreadCPU});
  for (int key : {kColAppName, kColFlowName, kColPoolName})
    requests.push_back({{key, kColTimestamp}, kColThreadCPU});
  return requests;
}

}  // namespace gleaner::report
