#include "flamegraph/flamegraph_page.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "base/html_page.h"
#include "base/json.h"
#include "flamegraph/page_script.h"
#include "fsutil/paths.h"
#include "platform/atomic_file.h"

namespace gleaner::flamegraph {
namespace {

// The data block, one JSON object:
//   frames      frame names; kinds: their FrameKind, by the same index
//   nodes       the merged stacks as a tree, two numbers per node: parent node, frame. Node 0 is
//               the root (-1, -1); a parent always comes before its children.
//   stacks      seven numbers per stack: its top node, weight (thousandths of a percent of a
//               sample's CPU), thread samples, application, flow and pool (indexes into apps,
//               flows, pools; -1 for none), CPU (thousandths of a percent of one core, summed
//               over the thread samples)
//   totalWeight the sum of the stacks' weights
//   facts       samples, from, to, version, folder, runtime (which runtime: its pid, host, home
//               and versions in one line; empty when the profile does not tell)
class DataBuilder {
 public:
  explicit DataBuilder(const FoldedStacks& folded) {
    for (const FoldedStack& s : folded.stacks) {
      apps_.emplace(s.app, -1);
      flows_.emplace(s.flow, -1);
      pools_.emplace(s.pool, -1);
    }
    for (auto* names : {&apps_, &flows_, &pools_}) {
      int next = 0;
      for (auto& [name, index] : *names) index = name.empty() ? -1 : next++;
    }
    nodes_ = {-1, -1};
    for (const FoldedStack& s : folded.stacks) add(s);
  }

  json::ordered Json(const PageFacts& facts) const {
    json::ordered j;
    j["frames"] = frames_;
    j["kinds"] = kinds_;
    j["nodes"] = nodes_;
    j["stacks"] = stacks_;
    j["totalWeight"] = total_;
    auto names = [](const std::map<std::string, int>& m) {
      std::vector<std::string> out;
      for (const auto& [name, index] : m) {
        if (index >= 0) out.push_back(name);
      }
      return out;
    };
    j["apps"] = names(apps_);
    j["flows"] = names(flows_);
    j["pools"] = names(pools_);
    j["facts"] = {{"samples", facts.samples}, {"from", facts.from},     {"to", facts.to},
                  {"version", facts.version}, {"folder", facts.folder}, {"runtime", facts.runtime}};
    return j;
  }

 private:
  int64_t frameId(const std::string& name) {
    auto [at, added] = frame_ids_.emplace(name, static_cast<int64_t>(frames_.size()));
    if (added) {
      frames_.push_back(name);
      kinds_.push_back(static_cast<int>(KindOfFrame(name)));
    }
    return at->second;
  }

  void add(const FoldedStack& s) {
    int64_t node = 0;
    for (const std::string& f : s.frames) {
      int64_t frame = frameId(f);
      auto [at, added] = children_.emplace((static_cast<uint64_t>(node) << 32) | static_cast<uint64_t>(frame),
                                           static_cast<int64_t>(nodes_.size() / 2));
      if (added) nodes_.insert(nodes_.end(), {node, frame});
      node = at->second;
    }
    int64_t weight = std::llround(s.weight * 1000);
    stacks_.insert(stacks_.end(), {node, weight, s.samples, apps_.at(s.app), flows_.at(s.flow),
                                   pools_.at(s.pool), std::llround(s.cpu * 1000)});
    total_ += weight;
  }

  std::vector<std::string> frames_;
  std::vector<int> kinds_;
  std::unordered_map<std::string, int64_t> frame_ids_;
  std::vector<int64_t> nodes_;
  std::unordered_map<uint64_t, int64_t> children_;
  std::vector<int64_t> stacks_;
  int64_t total_ = 0;
  std::map<std::string, int> apps_, flows_, pools_;
};

// A sample time's wall-clock reading (sample times carry it as UTC).
std::string wallClock(profiler::SampleTime t) {
  auto s = std::chrono::floor<std::chrono::seconds>(t);
  auto day = std::chrono::floor<std::chrono::days>(s);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss hms(s - day);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

}  // namespace

std::string FlameGraphHtml(const FoldedStacks& folded, const PageFacts& facts) {
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing is fetched, and no script runs but the page's own: even text that slipped through as
  // markup could neither load nor run anything.
  html += html::SecurityPolicy(kPageScript);
  html += "<meta name=\"viewport\" content=\"width=device-width\">\n<title>CPU flame graph</title>\n<style>";
  html += kPageStyle;
  html +=
      "</style>\n</head>\n<body>\n<h1>CPU flame graph</h1>\n<div id=\"runtime\"></div>\n<div "
      "id=\"facts\"></div>\n"
      "<div class=\"controls\">\n"
      "<label>Threads <select id=\"group\"><option value=\"0:0\">All threads</option></select></label>\n"
      "<input id=\"search\" type=\"search\" placeholder=\"Search frames: text or /regular expression/\">\n"
      "<span id=\"matched\"></span>\n<button id=\"reset\" type=\"button\">Reset zoom</button>\n"
      "<label><input id=\"flip\" type=\"checkbox\"> Root at the top</label>\n</div>\n"
      "<div id=\"legend\"><span><i style=\"background:hsl(205,55%,62%)\"></i>Runtime (org.vorn, "
      "com.ostrand)</span>"
      "<span><i style=\"background:hsl(48,80%,62%)\"></i>JDK</span>"
      "<span><i style=\"background:hsl(18,78%,62%)\"></i>Applications and libraries</span>"
      "<span><i style=\"background:rgb(225,0,225)\"></i>Search match</span></div>\n"
      "<div id=\"details\"></div>\n<div id=\"view\"><svg id=\"graph\" "
      "xmlns=\"http://www.w3.org/2000/svg\"></svg></div>\n"
      "<div id=\"tip\"></div>\n";
  // The data is JSON with "<", ">" and "&" escaped: no text in it can close the element or open
  // markup, and the script reads it with JSON.parse, never as code.
  html += html::DataBlock("flame-data", DataBuilder(folded).Json(facts));
  html += "<script>";
  html += kPageScript;
  html += "</script>\n</body>\n</html>\n";
  return html;
}

Result<std::string> WriteFlameGraph(const profiler::ProfileReport& report) {
  PageFacts facts;
  facts.samples = static_cast<int64_t>(report.SnapshotByTimestamp.size());
  facts.from = wallClock(report.FromTime);
  facts.to = wallClock(report.ToTime);
  facts.version = report.VornVersion;
  facts.runtime = report.Runtime.Summary();
  std::filesystem::path folder = std::filesystem::path(report.ProfileFolder).lexically_normal();
  facts.folder = (folder.has_filename() ? folder : folder.parent_path()).filename().string();
  std::string path = fsutil::JoinPath({report.ProfileFolder, kFlameGraphFile});
  Status written = platform::WriteFileAtomically(path, FlameGraphHtml(FoldStacks(report), facts), 0600);
  if (!written.ok()) return written;
  return path;
}

}  // namespace gleaner::flamegraph
