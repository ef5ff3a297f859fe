#include "profiler/top_threads.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "base/console_text.h"
#include "base/strings.h"
#include "base/text_cleaner.h"
#include "profiler/thread_name.h"

namespace gleaner::profiler {
namespace {

constexpr std::string_view kFramePrefix = "\tat ";

std::string topFrame(const threaddump::JavaThread& t) {
  for (std::string_view line : t.Stack) {
    if (line.starts_with(kFramePrefix)) return std::string(line.substr(kFramePrefix.size()));
  }
  return "";
}

// Fills in the application, flow and pool of each thread's name.
void classify(std::vector<BusyThread>& threads, std::string_view vorn_version) {
  ThreadNameCache names{std::string(vorn_version)};
  for (BusyThread& b : threads) {
    const ThreadNameParts& parts = names.Classify(b.name);
    b.app = parts.app;
    b.flow = parts.flow;
    b.pool = parts.pool;
  }
}

void keepBusiest(std::vector<BusyThread>& threads, size_t count) {
  std::stable_sort(threads.begin(), threads.end(), [](const BusyThread& a, const BusyThread& b) {
    if (a.cpu != b.cpu) return a.cpu > b.cpu;
    return a.share != b.share ? a.share > b.share : a.name < b.name;
  });
  if (threads.size() > count) threads.resize(count);
}

// The least widths of cut columns: a thread name still tells threads apart, a frame still names
// its method, an application, flow or pool name is still recognised.
constexpr size_t kThreadLeast = 20;
constexpr size_t kFrameLeast = 16;
constexpr size_t kGroupLeast = 12;

// Runtime thread names all begin with this; a name cut to fit keeps what follows it.
constexpr std::string_view kRuntimePrefix = "[VornRuntime].";

// How a column's text is cut when the column is narrower than the text.
enum class Cut {
  kNever,   // numbers
  kEnd,     // keep the start
  kThread,  // leave out the runtime prefix, then keep the start
  kFrame,   // leave out the source location "(File.java:12)", then keep the end
};

// One column of the table.
struct Column {
  std::string title;
  bool right = false;  // numbers are right-aligned
  Cut cut = Cut::kNever;
  size_t min = 0;     // cut no further than this
  size_t weight = 1;  // how much of the room the column keeps when lines are cut
  std::vector<std::string> cells;
  size_t width = 0;
  bool shown = true;
};

// The columns left out, in this order, while the table is wider than the terminal, before any
// name is cut.
constexpr std::string_view kDroppedFirst[] = {"Samples", "State"};
// Left out last: a frame cut below its least width says nothing, a thread name must stay.
constexpr std::string_view kDroppedLast = "Top frame";

size_t lineWidth(const std::vector<Column>& cols) {
  size_t total = 0, shown = 0;
  for (const Column& c : cols) {
    if (!c.shown) continue;
    total += c.width;
    ++shown;
  }
  return shown == 0 ? 0 : total + 2 * (shown - 1);
}

void measure(std::vector<Column>& cols) {
  for (Column& c : cols) {
    c.width = console_text::Width(c.title);
    for (const std::string& s : c.cells) c.width = std::max(c.width, console_text::Width(s));
  }
}

void hide(std::vector<Column>& cols, std::string_view title) {
  for (Column& c : cols) {
    if (c.title == title) c.shown = false;
  }
}

// Narrows the cuttable columns, one character at a time, until the line fits `width` or every
// column is at its least: each step narrows the column widest for its weight, so the thread name
// keeps the most room, then the frame, then the classification. Returns whether the line fits.
bool narrow(std::vector<Column>& cols, size_t width) {
  for (size_t total = lineWidth(cols); total > width; --total) {
    Column* pick = nullptr;
    for (Column& c : cols) {
      if (!c.shown || c.cut == Cut::kNever || c.width <= c.min) continue;
      if (!pick || c.width * pick->weight > pick->width * c.weight) pick = &c;
    }
    if (!pick) return false;
    --pick->width;
  }
  return true;
}

// Fits the table into `width` columns: whole when it fits; else without the sample count, then
// without the state; then with names, frames and classification cut; and last without the frame.
// A terminal too narrow even for that gets lines at the least widths.
void fit(std::vector<Column>& cols, size_t width) {
  if (lineWidth(cols) <= width) return;
  for (std::string_view title : kDroppedFirst) {
    hide(cols, title);
    if (lineWidth(cols) <= width) return;
  }
  std::vector<Column> kept = cols;
  if (narrow(cols, width)) return;
  cols = std::move(kept);
  hide(cols, kDroppedLast);
  narrow(cols, width);
}

// A frame without its source location: "a.B.run(B.java:12)" -> "a.B.run".
std::string_view methodOf(std::string_view frame) {
  size_t paren = frame.find('(');
  return paren == std::string_view::npos || paren == 0 ? frame : frame.substr(0, paren);
}

std::string fitted(const Column& c, const std::string& text) {
  if (console_text::Width(text) <= c.width) return text;
  std::string_view t = text;
  switch (c.cut) {
    case Cut::kNever:
      return text;
    case Cut::kEnd:
      return console_text::CutEnd(t, c.width);
    case Cut::kThread:
      if (t.starts_with(kRuntimePrefix) && t.size() > kRuntimePrefix.size())
        t.remove_prefix(kRuntimePrefix.size());
      return console_text::CutEnd(t, c.width);
    case Cut::kFrame:
      return console_text::CutStart(methodOf(t), c.width);
  }
  return text;
}

std::string cell(const Column& c, const std::string& text) {
  if (c.right) return console_text::PadLeft(text, c.width);
  return console_text::PadRight(fitted(c, text), c.width);
}

// A thread's CPU in percent of one core from its share of a sample whose process used `total_cpu`.
double ofOneCore(double share, double total_cpu) { return share * total_cpu / 100; }

}  // namespace

std::vector<BusyThread> BusiestInSnapshot(const threaddump::JavaThreadDump& dump,
                                          const threaddump::CpuShares& shares, double total_cpu,
                                          std::string_view vorn_version, size_t count) {
  std::vector<BusyThread> out;
  for (const auto& [tid, t] : dump.Threads) {
    auto share = shares.find(t.ThreadID);
    if (share == shares.end() || !(share->second > 0)) continue;
    BusyThread b;
    b.share = share->second;
    b.cpu = ofOneCore(share->second, total_cpu);
    b.state = t.Status;
    b.name = t.Name;
    b.top_frame = topFrame(t);
    out.push_back(std::move(b));
  }
  keepBusiest(out, count);
  classify(out, vorn_version);
  return out;
}

std::vector<BusyThread> BusiestInProfile(const ProfileReport& report, size_t count) {
  struct Seen {
    double sum = 0;      // of the shares
    double cpu_sum = 0;  // of the CPU in percent of one core
    int64_t samples = 0;
    double best = -1;
    const threaddump::JavaThread* best_thread = nullptr;
    std::map<std::string, std::pair<int64_t, size_t>> states;  // state -> (samples, last sample)
  };
  std::map<std::pair<int64_t, std::string>, Seen> seen;
  size_t sample = 0;
  for (const auto& [time, snap] : report.SnapshotByTimestamp) {
    ++sample;
    for (const auto& [id, ref] : snap.ThreadPerThreadID) {
      auto share_it = snap.CPUPerThread.find(id);
      double share = share_it == snap.CPUPerThread.end() ? 0 : share_it->second;
      Seen& s = seen[{id, ref->Name}];
      s.sum += share;
      s.cpu_sum += ofOneCore(share, snap.TotalCPU);
      ++s.samples;
      if (share >= s.best) {
        s.best = share;
        s.best_thread = ref.get();
      }
      auto& state = s.states[ref->Status];
      ++state.first;
      state.second = sample;
    }
  }
  double samples = static_cast<double>(std::max<size_t>(report.SnapshotByTimestamp.size(), 1));
  std::vector<BusyThread> out;
  for (const auto& [key, s] : seen) {
    if (!(s.sum > 0)) continue;
    BusyThread b;
    b.cpu = s.cpu_sum / samples;
    b.share = s.sum / samples;
    b.samples = s.samples;
    b.name = key.second;
    auto state = std::max_element(s.states.begin(), s.states.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
    b.state = state->first;
    b.top_frame = topFrame(*s.best_thread);
    out.push_back(std::move(b));
  }
  keepBusiest(out, count);
  classify(out, report.VornVersion);
  return out;
}

std::string FormatBusiestThreads(const std::vector<BusyThread>& threads, bool with_samples,
                                 std::optional<int> width) {
  if (threads.empty()) return "No thread used measurable CPU time.\n";
  std::vector<Column> cols;
  cols.push_back({"CPU %", true});
  cols.push_back({"Share %", true});
  if (with_samples) cols.push_back({"Samples", true});
  cols.push_back({"State"});
  cols.push_back({"Thread", false, Cut::kThread, kThreadLeast, 3});
  cols.push_back({"App", false, Cut::kEnd, kGroupLeast});
  cols.push_back({"Flow", false, Cut::kEnd, kGroupLeast});
  cols.push_back({"Pool", false, Cut::kEnd, kGroupLeast});
  cols.push_back({"Top frame", false, Cut::kFrame, kFrameLeast, 2});
  auto orDash = [](const std::string& s) {
    return s.empty() ? std::string("-") : text::Clean(s, text::Policy::kTable);
  };
  for (const BusyThread& b : threads) {
    size_t c = 0;
    cols[c++].cells.push_back(fmt::format("{:.1f}", b.cpu));
    cols[c++].cells.push_back(fmt::format("{:.1f}", b.share));
    if (with_samples) cols[c++].cells.push_back(std::to_string(b.samples));
    cols[c++].cells.push_back(orDash(b.state));
    cols[c++].cells.push_back(orDash(b.name));
    cols[c++].cells.push_back(orDash(b.app));
    cols[c++].cells.push_back(orDash(b.flow));
    cols[c++].cells.push_back(orDash(b.pool));
    cols[c++].cells.push_back(orDash(b.top_frame));
  }
  measure(cols);
  // The last column stays off the edge. A terminal that tells no width (0) gets whole lines, as a
  // pipe does: cutting to nothing would leave no table.
  if (width && *width > 0) fit(cols, static_cast<size_t>(*width - 1));
  std::erase_if(cols, [](const Column& c) { return !c.shown; });

  std::string out;
  auto line = [&](auto text_of) {
    std::string l;
    for (size_t c = 0; c < cols.size(); ++c) {
      if (c > 0) l += "  ";
      l += cell(cols[c], text_of(cols[c]));
    }
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out += l + "\n";
  };
  line([](const Column& c) { return c.title; });
  for (size_t r = 0; r < threads.size(); ++r) line([r](const Column& c) { return c.cells[r]; });
  std::string note(kBusiestFiguresNote);
  if (width && *width > 0 && console_text::Width(note) >= static_cast<size_t>(*width)) {
    note = strings::ReplaceAll(note, "; ", "\n");
  }
  return out + note + "\n";
}

}  // namespace gleaner::profiler
