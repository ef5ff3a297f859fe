/*
 * Turns an Inspection and its findings into the inspection page. pageData gathers everything into
 * one ordered JSON object and hands each section to its own builder (overviewJson, threadsJson,
 * memoryJson, logsJson, filesJson). Each builder copies facts into arrays and objects and formats
 * the few derived values as text. InspectionHtml places that object in the "inspect-data" block,
 * after a fixed head with style and policy and before the fixed script that draws the page from
 * it. WriteInspectionPage renders the page and passes the whole string to an atomic write; nothing
 * here keeps state between calls.
 */
#include "inspect/report_page.h"

#include <fmt/format.h>

#include "base/html_page.h"
#include "base/json.h"
#include "base/redact.h"
#include "base/strings.h"
#include "base/time_format.h"
#include "base/version.h"
#include "inspect/findings_output.h"
#include "inspect/page_script.h"
#include "platform/atomic_file.h"

namespace gleaner::inspect {
namespace {

// The data block "inspect-data", one JSON object:
//   bundle, generated, version, entries, bytesRead
//   findings      [{rule, severity, text, evidence, source}]; rules [{rule, severity, text}]
//   overview      host, os/runtime/java: [[label, value]], manifest: {toolVersion, started, ended,
//                 interrupted, commandLine, notices, collectors: [{name, outcome, error, ms, bytes}]}
//   threads       null or {source, cpuSource, total, states: [[state, n]], pools: [{pool, threads,
//                 states}], busiest: [{cpu, state, name, app, flow, pool, frame}], locks:
//                 [{deadlock, behind, steps: [{thread, state, waits}]}], stacks: [{threads, state,
//                 names, frames}]}; threadsProblem
//   memory        heap: [[label, value]], heapInfo, histogram: {classes, instances, bytes, byBytes,
//                 byCount: [[class, instances, bytes]]}, loaders: [{type, address, depth, classes,
//                 chunk, block}], and each part's source
//   logs          files: [{file, bytes, lines, errors, warnings, first, last, problem}], groups:
//                 [{level, pattern, count, first, last, example, file}], ungrouped, exceptions:
//                 [{type, frame, count, first, last, message, file}], minutes: [[minute, records,
//                 errors, warnings]]
//   files         collected: [[name, isFolder, files, bytes]], heapDump, heapDumpBytes, disk:
//                 [[label, value]], largest: [[path, bytes]], listed, listedBytes, and sources
//   notes         [[entry, text]]
using J = json::ordered;

// Turns a string map into [[key, value]] pairs. std::map iterates by key, so the rows come out
// sorted by key, and an empty map gives an empty array.
J pairsOf(const std::map<std::string, std::string>& m) {
  J out = J::array();
  for (const auto& [k, v] : m) out.push_back({k, v});
  return out;
}

// Divides by 2^20 and keeps one decimal, so 1572864 bytes gives "1.5 MiB".
std::string gib(double bytes) { return fmt::format("{:.1f} MiB", bytes / (1 << 20)); }

// The OS and runtime maps become label/value pairs. The five Java rows are always added, in this
// fixed order. The manifest is filled in only when the bundle carried one.
J overviewJson(const Inspection& in) {
  const Overview& o = in.overview;
  J os = pairsOf(o.os);
  J java = J::array();
  java.push_back({"Version", o.java_version});
  java.push_back({"Home", o.java_home});
  java.push_back({"VM", o.java_vm});
  java.push_back({"Flags", o.java_flags});
  java.push_back({"Command", o.java_command});
  // The uptime row is added only when the uptime is known. The cast drops fractions of a second,
  // so 90061.7 s reads "1d 01:01:01".
  if (o.uptime_seconds) {
    auto s = static_cast<int64_t>(*o.uptime_seconds);
    java.push_back(
        {"Uptime", fmt::format("{}d {:02}:{:02}:{:02}", s / 86400, s / 3600 % 24, s / 60 % 60, s % 60)});
  }
  // Stays JSON null when there is no manifest, rather than becoming an object with empty fields.
  J manifest = nullptr;
  if (o.manifest) {
    const collection::Manifest& m = o.manifest->manifest;
    J collectors = J::array();
    for (const collection::CollectorRecord& c : m.collectors) {
      // A collector's bytes are the sum over every file it wrote; a collector that wrote nothing
      // reports 0.
      uint64_t bytes = 0;
      for (const auto& w : c.written) bytes += w.bytes;
      collectors.push_back({{"name", c.name},
                            {"outcome", collection::OutcomeText(c.outcome)},
                            {"error", c.error},
                            {"ms", c.duration.count()},
                            {"bytes", bytes}});
    }
    // Manifest times use the same UTC format as the page's "generated" time in pageData.
    auto when = [](std::chrono::system_clock::time_point t) {
      return timefmt::Format(t, "%Y-%m-%d %H:%M:%S UTC", true);
    };
    manifest = {{"toolVersion", o.manifest->tool_version},
                {"started", when(m.started)},
                {"ended", when(m.ended)},
                {"interrupted", m.interrupted},
                {"commandLine", redact::CommandLine(m.command_line)},
                {"notices", m.notices},
                {"collectors", std::move(collectors)}};
  }
  return {
      {"host", o.host}, {"os", os}, {"runtime", pairsOf(o.runtime)}, {"java", java}, {"manifest", manifest}};
}

J threadsJson(const ThreadFacts& t) {
  J states = J::array();
  for (const auto& [state, n] : t.states) states.push_back({state, n});
  J pools = J::array();
  for (const PoolCount& p : t.pools) {
    std::vector<std::string> parts;
    for (const auto& [state, n] : p.states) parts.push_back(fmt::format("{} {}", state, n));
    pools.push_back({{"pool", p.pool}, {"threads", p.threads}, {"states", strings::Join(parts, ", ")}});
  }
  J busiest = J::array();
  for (const profiler::BusyThread& b : t.busiest) {
    busiest.push_back({{"cpu", b.cpu},
                       {"state", b.state},
                       {"name", b.name},
                       {"app", b.app},
                       {"flow", b.flow},
                       {"pool", b.pool},
                       {"frame", b.top_frame}});
  }
  J locks = J::array();
  for (const LockPath& l : t.locks) {
    J steps = J::array();
    for (const LockStep& s : l.steps)
      steps.push_back({{"thread", s.thread}, {"state", s.state}, {"waits", s.waits}});
    locks.push_back({{"deadlock", l.deadlock}, {"behind", l.behind}, {"steps", std::move(steps)}});
  }
  J stacks = J::array();
  for (const StackGroup& g : t.stacks) {
    stacks.push_back({{"threads", g.threads}, {"state", g.state}, {"names", g.names}, {"frames", g.frames}});
  }
  return {{"source", t.source}, {"cpuSource", t.cpu_source}, {"total", t.total}, {"states", states},
          {"pools", pools},     {"busiest", busiest},        {"locks", locks},   {"stacks", stacks}};
}

// Heap rows exist only when perf data was read. Each optional value adds its row only if present,
// so the array can be empty or partial.
J memoryJson(const MemoryFacts& m) {
  J heap = J::array();
  if (m.perf) {
    const PerfFacts& p = *m.perf;
    auto add = [&](const char* label, std::optional<uint64_t> v) {
      if (v) heap.push_back({label, gib(static_cast<double>(*v))});
    };
    add("Heap used", p.heap_used);
    add("Heap maximum", p.heap_max);
    // The percentage needs both values and a nonzero maximum. For example, 512 MiB used of 2048
    // MiB gives "25.0 %", while a zero maximum leaves the row out instead of dividing by zero.
    if (p.heap_used && p.heap_max && *p.heap_max > 0) {
      heap.push_back({"Heap use", fmt::format("{:.1f} %", 100.0 * static_cast<double>(*p.heap_used) /
                                                              static_cast<double>(*p.heap_max))});
    }
    add("Metaspace used", p.metaspace_used);
    add("Metaspace maximum", p.metaspace_max);
    if (p.gc_seconds) heap.push_back({"GC time", fmt::format("{:.1f} s", *p.gc_seconds)});
    // Same guard for the GC share: 3 s of GC over 600 s of uptime gives "0.50 %". A missing or
    // zero uptime leaves the row out.
    if (p.gc_seconds && p.uptime_seconds && *p.uptime_seconds > 0) {
      heap.push_back(
          {"GC share of the uptime", fmt::format("{:.2f} %", 100 * *p.gc_seconds / *p.uptime_seconds)});
    }
    // The collectors row is added whenever perf data exists, even when the list of collectors is
    // empty.
    heap.push_back({"Collectors", strings::Join(p.collectors, ", ")});
  }
  // Null when no class histogram is present. Otherwise both top lists share the positional [class,
  // instances, bytes] row shape.
  J histogram = nullptr;
  if (m.histogram) {
    auto rows = [](const std::vector<HistogramRow>& list) {
      J out = J::array();
      for (const HistogramRow& r : list) out.push_back({r.name, r.instances, r.bytes});
      return out;
    };
    histogram = {{"classes", m.histogram->classes},
                 {"instances", m.histogram->total_instances},
                 {"bytes", m.histogram->total_bytes},
                 {"byBytes", rows(m.histogram->by_bytes)},
                 {"byCount", rows(m.histogram->by_count)}};
  }
  J loaders = J::array();
  for (const ClassLoaderRow& l : m.loaders) {
    loaders.push_back({{"type", l.type},
                       {"address", l.address},
                       {"depth", l.depth},
                       {"classes", l.classes},
                       {"chunk", l.chunk_bytes},
                       {"block", l.block_bytes}});
  }
  return {{"heap", heap},
          {"perfSource", m.perf_source},
          {"heapInfo", m.heap_info},
          {"heapInfoSource", m.heap_info_source},
          {"histogram", histogram},
          {"histogramSource", m.histogram_source},
          {"loaders", loaders},
          {"loadersSource", m.loaders_source}};
}

// Files, groups and exceptions keep the order the summary holds them in; the ungrouped count is
// passed through as is.
J logsJson(const LogSummary& l) {
  J files = J::array();
  for (const LogFile& f : l.files) {
    files.push_back({{"file", f.file},
                     {"bytes", f.bytes},
                     {"lines", f.lines},
                     {"errors", f.errors},
                     {"warnings", f.warnings},
                     {"first", f.first},
                     {"last", f.last},
                     {"problem", f.problem}});
  }
  J groups = J::array();
  for (const LogGroup& g : l.groups) {
    // Any level other than kError is written as "WARN".
    groups.push_back({{"level", g.level == LogLevel::kError ? "ERROR" : "WARN"},
                      {"pattern", g.pattern},
                      {"count", g.count},
                      {"first", g.first},
                      {"last", g.last},
                      {"example", g.example},
                      {"file", g.file}});
  }
  J exceptions = J::array();
  for (const ExceptionGroup& e : l.exceptions) {
    exceptions.push_back({{"type", e.type},
                          {"frame", e.top_frame},
                          {"count", e.count},
                          {"first", e.first},
                          {"last", e.last},
                          {"message", e.message},
                          {"file", e.file}});
  }
  J minutes = J::array();
  // Each minute becomes a positional row [minute, records, errors, warnings].
  for (const MinuteCount& m : l.minutes) minutes.push_back({m.minute, m.records, m.errors, m.warnings});
  return {{"files", files},
          {"groups", groups},
          {"ungrouped", l.ungrouped},
          {"exceptions", exceptions},
          {"minutes", minutes}};
}

// Collected items become positional rows. Disk rows appear only when disk facts exist: Base path
// always comes first, and Used, Free and Size are each added only if known (a usage of 41.27 shows
// as "41.3 %").
J filesJson(const Inspection& in) {
  const FileFacts& f = in.files;
  J collected = J::array();
  for (const CollectedItem& c : f.collected) collected.push_back({c.name, c.folder, c.files, c.bytes});
  J disk = J::array();
  if (f.disk) {
    disk.push_back({"Base path", f.disk->base_path});
    if (f.disk->usage_percent) disk.push_back({"Used", fmt::format("{:.1f} %", *f.disk->usage_percent)});
    if (f.disk->free_mib) disk.push_back({"Free", fmt::format("{} MiB", *f.disk->free_mib)});
    if (f.disk->size_mib) disk.push_back({"Size", fmt::format("{} MiB", *f.disk->size_mib)});
  }
  J largest = J::array();
  for (const ListedFile& l : f.largest) largest.push_back({l.path, l.bytes});
  return {{"collected", collected},
          {"heapDump", f.heap_dump},
          {"heapDumpBytes", f.heap_dump_bytes},
          {"disk", disk},
          {"diskSource", f.disk_source},
          {"largest", largest},
          {"listed", f.listed_files},
          {"listedBytes", f.listed_bytes},
          {"listingSource", f.listing_source}};
}

// Every known rule from Rules() is listed, even one that produced no finding. "threads" is null
// whenever in.threads is empty, and "threadsProblem" is copied from in.threads_problem either way.
J pageData(const Inspection& in, const std::vector<Finding>& findings) {
  J list = FindingsList(findings);
  J rules = J::array();
  for (const RuleInfo& r : Rules())
    rules.push_back({{"rule", r.rule}, {"severity", SeverityText(r.severity)}, {"text", r.text}});
  J notes = J::array();
  for (const EntryNote& n : in.notes) notes.push_back({n.file, n.text});
  return {{"bundle", in.origin},
          {"generated", timefmt::Format(in.now, "%Y-%m-%d %H:%M:%S UTC", true)},
          {"version", kVersion},
          {"entries", in.entries},
          {"bytesRead", in.bytes_read},
          {"findings", list},
          {"rules", rules},
          {"overview", overviewJson(in)},
          {"threads", in.threads ? threadsJson(*in.threads) : J(nullptr)},
          {"threadsProblem", in.threads_problem},
          {"memory", memoryJson(in.memory)},
          {"logs", logsJson(in.logs)},
          {"files", filesJson(in)},
          {"notes", notes}};
}

}  // namespace

// The body holds only empty title, sub, nav and main elements for the script to fill; all bundle
// content reaches the page through the data block.
std::string InspectionHtml(const Inspection& inspection, const std::vector<Finding>& findings) {
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // The policy is given kInspectScript, the same constant written into the script element below,
  // so both places must use that one text.
  page += html::SecurityPolicy(kInspectScript);
  page +=
      "<meta name=\"viewport\" content=\"width=device-width\">\n<title>Bundle inspection</title>\n<style>";
  page += kInspectStyle;
  page +=
      "</style>\n</head>\n<body>\n<header><h1 id=\"title\">Bundle inspection</h1><div class=\"sub\" "
      "id=\"sub\"></div>"
      "<nav id=\"nav\"></nav></header>\n<main id=\"main\"></main>\n";
  // The data block comes before the script. An inline script runs as soon as it is parsed, so the
  // block must already be in the document when the script reads it.
  page += html::DataBlock("inspect-data", pageData(inspection, findings));
  page += "<script>";
  page += kInspectScript;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

Status WriteInspectionPage(const std::string& path, const Inspection& inspection,
                           const std::vector<Finding>& findings) {
  // The page is rendered fully in memory before the write begins, and the write's status is
  // returned unchanged.
  return platform::WriteFileAtomically(path, InspectionHtml(inspection, findings), 0600);
}

}  // namespace gleaner::inspect
