// 01_summary.pdf: the header line, the profile's key figures and the warnings of the thread
// dumps, which are also saved as 01_summary_problems.csv.
#include <algorithm>
#include <map>

#include "base/logger.h"
#include "base/time_format.h"
#include "csv/csv_writer.h"
#include "profiler/profiler.h"
#include "report/pages.h"

namespace gleaner::report {
namespace {

using draw::TextStyle;

// One distinct warning text and the number of times the report lists it.
struct problem {
  std::string name;
  int64_t count = 0;
};

// Single-line variant of Style for the header and figure rows, which must not wrap.
TextStyle line(double size, std::string weight = "", char align = 'L') {
  TextStyle s = Style(size, std::move(weight), align);
  s.single_line = true;
  return s;
}

// The header row is drawn in blue as two cells of width 6: a bold name and the generation time,
// given once in UTC and once with the local offset (%z). The colour is set back to black before
// the runtime line, which is left out when its summary is empty.
void addHeader(const PageContext& ctx, draw::Document& doc) {
  doc.SetTextColor({0, 112, 210});
  doc.SetDrawColor({150, 150, 150});
  std::string generated = "Generated on " + timefmt::Format(ctx.now, "%Y-%m-%d %H:%M", true) + " UTC | " +
                          timefmt::Format(ctx.now, "%Y-%m-%d %H:%M %z", false);
  doc.Row(7, {{6, draw::TextCell{"Ostrand Support", line(13, "B")}},
              {6, draw::TextCell{generated, line(9, "", 'R')}}});
  doc.SetTextColor({0, 0, 0});
  std::string runtime = ctx.rep().Runtime.Summary();
  if (!runtime.empty()) TextRow(doc, 6, std::move(runtime), Style(10, "B"));
}

Status addFigures(const PageContext& ctx, draw::Document& doc) {
  const profiler::ProfileReport& rep = ctx.rep();
  // A report with zero or negative samples gets no figures at all, neither the duration nor the
  // counts.
  if (rep.TotalSamples <= 0) return Status::Ok();
  TextRow(doc, 7, "CPU profile duration " + profiler::compactDuration(rep.TotalDuration), line(12));
  TextRow(doc, 6, "between " + WallClockText(rep.FromTime) + " and " + WallClockText(rep.ToTime), line(10));
  TextRow(doc, 7, "Next you'll see a summary of the information collected during the profile", line(10));
  // One row per summary count in SummaryCounts' iteration order, with the stop checked before each
  // row.
  for (const auto& [label, count] : rep.SummaryCounts) {
    if (Status s = ctx.Stopped(); !s.ok()) return s;
    TextRow(doc, 5, fmt::format("{} = {}", label, count), line(10));
  }
  return Status::Ok();
}

// Distinct problem texts with their counts, the most frequent first; equal counts in descending
// text order. The report keeps its list as it is.
std::vector<problem> countProblems(const std::vector<std::string>& texts) {
  // std::greater orders the map by descending text, and stable_sort keeps that order among equal
  // counts. For example, {"b","a","b"} gives b with 2, then a with 1, and {"a","b"} gives b, then
  // a.
  std::map<std::string, int64_t, std::greater<>> counts;
  for (const std::string& t : texts) ++counts[t];
  std::vector<problem> out;
  out.reserve(counts.size());
  for (auto& [name, count] : counts) out.push_back({name, count});
  std::stable_sort(out.begin(), out.end(),
                   [](const problem& a, const problem& b) { return a.count > b.count; });
  return out;
}

// Writes one record per problem: the text as a text field, then its count. It returns at the first
// failing open or record; otherwise Close gives the result.
Status writeProblemsCsv(const std::string& path, const std::vector<problem>& problems) {
  csv::CsvWriter out;
  if (Status s = out.Open(path); !s.ok()) return s;
  for (const problem& p : problems) {
    out.TextField(p.name);
    out.Field(std::to_string(p.count));
    if (Status s = out.EndRecord(); !s.ok()) return s;
  }
  return out.Close();
}

Status addProblemsSummary(const PageContext& ctx, draw::Document& doc) {
  const profiler::ProfileReport& rep = ctx.rep();
  if (rep.ProblemsIdentified.empty()) return Status::Ok();
  std::vector<problem> problems = countProblems(rep.ProblemsIdentified);
  std::string path = ctx.PathOf("01_summary_problems.csv");
  // A failed CSV is only logged: the warnings still appear on the page and the PDF does not fail
  // because of it.
  if (Status s = writeProblemsCsv(path, problems); !s.ok()) {
    log::Error("Could create csv file {}, {}", path, s.message());
  }
  // 10 + 7 + 5 * 3 = 32 mm is asked, so that the title, the 7 mm note and the first three 5 mm
  // warning rows start on one page.
  KeepTogether(doc, 10 + 7 + 5 * 3);
  doc.Title("Warnings identified");
  TextRow(doc, 7, "Note: same information in 01_summary_problems.csv", Style(8, "", 'C'));
  const TextStyle item = Style(8);
  for (const problem& p : problems) {
    if (Status s = ctx.Stopped(); !s.ok()) return s;
    // Each row reads like "[3 x] <text>", in the order countProblems gives.
    TextRow(doc, 5, fmt::format("[{} x] {}", p.count, p.name), item);
  }
  return Status::Ok();
}

}  // namespace

Status writeSummaryPDF(const PageContext& ctx) {
  return WritePdf(ctx, "01_summary.pdf", [](const PageContext& ctx, draw::Document& doc) {
    addHeader(ctx, doc);
    if (Status s = addFigures(ctx, doc); !s.ok()) return s;
    // The bold, size-9 note is drawn in red-brown and the colour is reset afterwards. The note is
    // default-constructed rather than built by Style, so its other fields keep TextStyle's
    // defaults.
    if (!ctx.rep().hasCPUByThread) {
      doc.SetTextColor({168, 66, 50});
      TextStyle note;
      note.style = "B";
      note.size = 9;
      TextRow(
          doc, 5,
          "Note: There's no CPU by thread information available. This can difficult the analysis at thread "
          "level.",
          note);
      doc.SetTextColor({0, 0, 0});
    }
    // The warnings come last, and their stop or failure becomes the page's result.
    return addProblemsSummary(ctx, doc);
  });
}

}  // namespace gleaner::report
