/*
 * Turns an inspection into ranked findings through a table of rules. Each rule pairs a condition,
 * which scans one part of the inspection and returns zero or more matches, with a severity and a
 * text whose placeholders take each match's values. Evaluate runs every condition in table order,
 * fills the texts, then stable-sorts by severity and weight, so the table's order settles ties.
 * Most conditions return nothing when the facts they need were not read.
 */
#include "inspect/findings.h"

#include <fmt/args.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/strings.h"
#include "base/time_format.h"
#include "collection/manifest.h"

namespace gleaner::inspect {
namespace {

using std::chrono::days;

// One hit of a rule: the values its text is filled with, the evidence and the file.
struct Match {
  // Values for the rule text's "{}" placeholders, used in order; too few leave the text unfilled
  // (see fill).
  std::vector<std::string> args;
  std::string evidence;
  std::string source;
  // Ranks matches within one severity, larger first; conditions with no natural measure give 0.
  double weight = 0;
};
using Matches = std::vector<Match>;
using Condition = Matches (*)(const Inspection&);

constexpr double kBusyShare = 25;                        // % of the CPU time all threads used
constexpr double kBusyCore = 10;                         // % of one core
constexpr size_t kLongChain = 3;                         // threads in a chain
constexpr double kHeapCritical = 95, kHeapWarning = 85;  // % of the heap's bound
constexpr double kGcShare = 10;                          // % of the uptime
constexpr double kFdCritical = 95, kFdWarning = 80;      // % of the soft limit
constexpr double kDiskCritical = 95, kDiskWarning = 85;  // % used
constexpr int kCertificateDays = 30;
constexpr int64_t kBurstMinimum = 10;  // error records in a minute
constexpr double kBurstFactor = 5;     // times the average of the minutes with records
constexpr size_t kMaxBursts = 5;
constexpr int kOldRuntimeMajor = 4;  // runtime versions below are old
constexpr int kOldJavaMajor = 11, kCurrentJavaMajor = 17;

// Rounds to a whole number: 85.6 gives "86 %".
std::string percent(double v) { return fmt::format("{:.0f} %", v); }
// Divides by 2^20 and rounds, so 3145728 bytes give "3 MiB".
std::string mib(uint64_t bytes) { return fmt::format("{:.0f} MiB", static_cast<double>(bytes) / (1 << 20)); }
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// One line per step; a waiting step's line ends in "held by", so it reads on into the next line's
// thread.
std::string lockEvidence(const LockPath& p) {
  std::string out;
  for (const LockStep& s : p.steps) {
    if (!out.empty()) out += '\n';
    out += fmt::format("{} ({}){}", quoted(s.thread), s.state,
                       s.waits.empty() ? "" : " " + s.waits + ", held by");
  }
  return out;
}

std::string chainNames(const LockPath& p) {
  std::vector<std::string> names;
  for (const LockStep& s : p.steps) names.push_back(quoted(s.thread));
  return strings::Join(names, " -> ");
}

// Only paths marked as deadlocks count. The text's thread count is the step count less one, and
// the weight adds the threads waiting behind: 3 steps with 2 behind give count 2 and weight 5.
Matches deadlocks(const Inspection& in) {
  Matches out;
  if (!in.threads) return out;
  for (const LockPath& p : in.threads->locks) {
    if (!p.deadlock) continue;
    std::string evidence = lockEvidence(p);
    if (p.behind > 0) evidence += fmt::format("\n{} more threads wait behind it", p.behind);
    out.push_back({{std::to_string(p.steps.size() - 1), chainNames(p)},
                   evidence,
                   in.threads->source,
                   static_cast<double>(p.steps.size() + static_cast<size_t>(p.behind))});
  }
  // A deadlock the JVM reported that the lock lines do not show is kept too.
  if (out.empty()) {
    // Each JVM-reported group becomes one match, counted by its own names.
    for (const auto& names : in.threads->jvm_deadlocks) {
      std::vector<std::string> q;
      for (const std::string& n : names) q.push_back(quoted(n));
      out.push_back({{std::to_string(names.size()), strings::Join(q, ", ")},
                     "reported by the JVM at the end of the dump",
                     in.threads->source,
                     static_cast<double>(names.size())});
    }
  }
  return out;
}

// Non-deadlock paths of at least kLongChain steps; the last step is the thread the others wait
// behind, so 4 steps give a count of 3.
Matches longChains(const Inspection& in) {
  Matches out;
  if (!in.threads) return out;
  for (const LockPath& p : in.threads->locks) {
    if (p.deadlock || p.steps.size() < kLongChain) continue;
    out.push_back({{std::to_string(p.steps.size() - 1), quoted(p.steps.back().thread), p.steps.back().state},
                   lockEvidence(p),
                   in.threads->source,
                   static_cast<double>(p.steps.size())});
  }
  return out;
}

// Weighted by share. A thread with a 60 % share but 2 % of a core is skipped, as is one at 15 % of
// a core with a 20 % share.
Matches busyThreads(const Inspection& in) {
  Matches out;
  if (!in.threads) return out;
  for (const profiler::BusyThread& b : in.threads->busiest) {
    // A large share of an idle process's little CPU is no finding: the thread must use the core too.
    if (b.share < kBusyShare || b.cpu < kBusyCore) continue;
    std::string evidence = fmt::format("state {}", b.state);
    if (!b.top_frame.empty()) evidence += ", running " + b.top_frame;
    if (!b.app.empty()) evidence += fmt::format("\napplication {}, flow {}, pool {}", b.app, b.flow, b.pool);
    out.push_back({{quoted(b.name), fmt::format("{:.1f} %", b.cpu), fmt::format("{:.1f} %", b.share)},
                   evidence,
                   in.threads->cpu_source,
                   b.share});
  }
  return out;
}

// Empty when either figure is missing or the bound is 0, which keeps the division defined; 900 MiB
// of 1000 MiB gives 90.
std::optional<double> heapShare(const Inspection& in) {
  const auto& perf = in.memory.perf;
  if (!perf || !perf->heap_used || !perf->heap_max || *perf->heap_max == 0) return std::nullopt;
  return 100.0 * static_cast<double>(*perf->heap_used) / static_cast<double>(*perf->heap_max);
}

// The band is [low, high): 90 falls in the warning band [85, 95); the critical band's bound of 1e9
// is above any percentage.
Matches heapAt(const Inspection& in, double low, double high) {
  std::optional<double> share = heapShare(in);
  if (!share || *share < low || *share >= high) return {};
  const PerfFacts& p = *in.memory.perf;
  return {{{percent(*share), mib(*p.heap_used), mib(*p.heap_max)}, "", in.memory.perf_source, *share}};
}
Matches heapCritical(const Inspection& in) { return heapAt(in, kHeapCritical, 1e9); }
Matches heapWarning(const Inspection& in) { return heapAt(in, kHeapWarning, kHeapCritical); }

// 120 s of collection in 1000 s of uptime gives 12 %, at or above kGcShare, so it is reported with
// the collectors as evidence.
Matches gcShare(const Inspection& in) {
  const auto& perf = in.memory.perf;
  if (!perf || !perf->gc_seconds || !perf->uptime_seconds || *perf->uptime_seconds <= 0) return {};
  double share = 100 * *perf->gc_seconds / *perf->uptime_seconds;
  if (share < kGcShare) return {};
  return {{{percent(share), fmt::format("{:.0f} s", *perf->gc_seconds),
            fmt::format("{:.0f} s", *perf->uptime_seconds)},
           "collectors: " + strings::Join(perf->collectors, ", "),
           in.memory.perf_source,
           share}};
}

// Same [low, high) bands as the heap: 850 open of a soft limit of 1024 gives 83 %, a warning.
// Skipped when either count is missing or the limit is not positive.
Matches fdsAt(const Inspection& in, double low, double high) {
  const FdFacts& f = in.fds;
  if (!f.open || !f.limit.soft || *f.limit.soft <= 0) return {};
  double share = 100.0 * static_cast<double>(*f.open) / static_cast<double>(*f.limit.soft);
  if (share < low || share >= high) return {};
  return {{{std::to_string(*f.open), std::to_string(*f.limit.soft), percent(share)},
           "limit from " + f.limit_source,
           f.open_source,
           share}};
}
Matches fdsCritical(const Inspection& in) { return fdsAt(in, kFdCritical, 1e9); }
Matches fdsWarning(const Inspection& in) { return fdsAt(in, kFdWarning, kFdCritical); }

// Uses the usage percentage as read; the free space is shown only when known.
Matches diskAt(const Inspection& in, double low, double high) {
  const auto& d = in.files.disk;
  if (!d || !d->usage_percent || *d->usage_percent < low || *d->usage_percent >= high) return {};
  std::string free = d->free_mib ? fmt::format("{} MiB free", *d->free_mib) : "";
  return {{{percent(*d->usage_percent), d->base_path}, free, in.files.disk_source, *d->usage_percent}};
}
Matches diskCritical(const Inspection& in) { return diskAt(in, kDiskCritical, 1e9); }
Matches diskWarning(const Inspection& in) { return diskAt(in, kDiskWarning, kDiskCritical); }

// Each known issue is one match of weight 0, its evidence the description followed by the affected
// items, one per line.
Matches knownIssues(const Inspection& in) {
  Matches out;
  if (!in.known_issues) return out;
  for (const KnownIssue& k : *in.known_issues) {
    out.push_back({{k.name},
                   strings::Join({k.description, strings::Join(k.affected, "\n")}, "\n"),
                   in.known_issues_source,
                   0});
  }
  return out;
}

// Splits certificates by whether not_after is at or before now: the expired rule takes those, the
// expiring rule the rest within kCertificateDays.
Matches certificatesWithin(const Inspection& in, bool expired) {
  Matches out;
  auto now = std::chrono::floor<std::chrono::seconds>(in.now);
  for (const CertificateFacts& c : in.agent.certificates) {
    bool has_ended = c.not_after <= now;
    if (expired != has_ended) continue;
    if (!expired && c.not_after > now + days(kCertificateDays)) continue;
    // Whole days, truncated toward zero: 10 days and 5 hours ahead give 10, 3 days past gives -3,
    // shown as 3 days ago.
    auto left = std::chrono::duration_cast<days>(c.not_after - now).count();
    std::string until = timefmt::Format(c.not_after, "%Y-%m-%d %H:%M:%S UTC", true);
    // Weight -left puts the longest-expired first, and among unexpired ones the soonest: 3 days
    // ahead weighs -3, above -20 for 20 days.
    out.push_back({{c.alias, until, std::to_string(expired ? -left : left)},
                   "subject " + c.subject,
                   in.agent.keystore_source,
                   static_cast<double>(-left)});
  }
  // Without the keystore, the agent's report still says when it had expired.
  if (expired && in.agent.certificates.empty() && strings::Contains(in.agent.report, "!! EXPIRED !!")) {
    // The rule text is filled with fixed wording, and the whole report becomes the evidence.
    out.push_back(
        {{"the agent's", "the date in the report", "some"}, in.agent.report, in.agent.report_source, 0});
  }
  return out;
}
Matches certificatesExpired(const Inspection& in) { return certificatesWithin(in, true); }
Matches certificatesExpiring(const Inspection& in) { return certificatesWithin(in, false); }

// Reads `minute` as minutes since the clock's epoch and formats it to the minute.
std::string minuteText(int64_t minute) {
  std::chrono::sys_seconds t{std::chrono::minutes(minute)};
  return timefmt::Format(t, "%Y-%m-%d %H:%M", true);
}

// The average is over the minutes listed. A burst needs at least kBurstMinimum errors and
// kBurstFactor times the average: with an average of 4 a minute needs 20, with an average of 1
// still 10.
Matches errorBursts(const Inspection& in) {
  const auto& minutes = in.logs.minutes;
  if (minutes.empty()) return {};
  double errors = 0;
  for (const MinuteCount& m : minutes) errors += static_cast<double>(m.errors);
  double average = errors / static_cast<double>(minutes.size());
  Matches out;
  for (const MinuteCount& m : minutes) {
    if (m.errors < kBurstMinimum || static_cast<double>(m.errors) < kBurstFactor * average) continue;
    out.push_back({{std::to_string(m.errors), minuteText(m.minute), fmt::format("{:.1f}", average)},
                   fmt::format("{} records in that minute, {} of them errors", m.records, m.errors),
                   "logs/",
                   static_cast<double>(m.errors)});
  }
  // Most errors first; stable, so equal counts keep their listed order before the cut to
  // kMaxBursts.
  std::stable_sort(out.begin(), out.end(),
                   [](const Match& a, const Match& b) { return a.weight > b.weight; });
  if (out.size() > kMaxBursts) out.resize(kMaxBursts);
  // The groups that the bursts hold most: the most frequent error groups.
  std::string groups;
  // Takes at most three groups and stops at the first group that is not an error group, so only
  // leading error groups are added.
  for (size_t i = 0; i < in.logs.groups.size() && i < 3; ++i) {
    const LogGroup& g = in.logs.groups[i];
    if (g.level != LogLevel::kError) break;
    groups += fmt::format("\n{} x {}", g.count, g.pattern);
  }
  // The same group lines are appended to every burst kept.
  for (Match& m : out) m.evidence += groups;
  return out;
}

// A JDK command that this JVM does not offer (GC.class_stats after JDK 8) is no failure of the run.
bool notOffered(const collection::CollectorRecord& c) {
  return strings::Contains(c.error, "Unknown diagnostic command");
}

// Looks only at collectors that ended in an error or a timeout. With offered true it keeps those
// whose error is not the unknown-command message, with false only those whose error is; the weight
// is the duration in its own units.
Matches collectorsWhere(const Inspection& in, bool offered) {
  Matches out;
  const auto& m = in.overview.manifest;
  if (!m) return out;
  for (const collection::CollectorRecord& c : m->manifest.collectors) {
    if (c.outcome != collection::Outcome::kError && c.outcome != collection::Outcome::kTimedOut) continue;
    if (notOffered(c) == offered) continue;
    out.push_back({{c.name, std::string(collection::OutcomeText(c.outcome))},
                   c.error,
                   in.overview.manifest_source,
                   static_cast<double>(c.duration.count())});
  }
  return out;
}
Matches failedCollectors(const Inspection& in) { return collectorsWhere(in, true); }
Matches unofferedCollectors(const Inspection& in) { return collectorsWhere(in, false); }

Matches interruptedRun(const Inspection& in) {
  const auto& m = in.overview.manifest;
  if (!m || !m->manifest.interrupted) return {};
  // One match with no values, as the rule's text has no placeholders.
  return {{{}, "", in.overview.manifest_source, 0}};
}

// Leading digits after an optional "1." prefix: "17.0.2" gives 17, and an empty or non-numeric
// start gives 0, which callers treat as unknown.
int majorOf(const std::string& version) {
  std::string_view v = version;
  if (strings::StartsWith(v, "1.")) v.remove_prefix(2);  // "1.8.0_392" is Java 8
  size_t end = 0;
  while (end < v.size() && v[end] >= '0' && v[end] <= '9') ++end;
  return static_cast<int>(strings::ParseInt(v.substr(0, end)).value_or(0));
}

// Prefers the runtime facts' vorn_version, then the manifest's; only a known major below
// kOldRuntimeMajor is reported, e.g. "3.9" but not "4.1".
Matches oldRuntime(const Inspection& in) {
  auto it = in.overview.runtime.find("vorn_version");
  std::string version = it != in.overview.runtime.end() ? it->second : "";
  if (version.empty() && in.overview.manifest) version = in.overview.manifest->manifest.runtime.VornVersion;
  int major = majorOf(version);
  if (major == 0 || major >= kOldRuntimeMajor) return {};
  return {
      {{version}, "", in.overview.runtime_source.empty() ? "manifest.json" : in.overview.runtime_source, 0}};
}

// Bands on the Java major: 8 is old, 11 to 16 are older, 17 or later and unknown give nothing.
Matches javaBelow(const Inspection& in, int low, int high) {
  int major = majorOf(in.overview.java_version);
  if (major == 0 || major < low || major >= high) return {};
  return {{{in.overview.java_version}, in.overview.java_home, in.overview.java_source, 0}};
}
Matches oldJava(const Inspection& in) { return javaBelow(in, 1, kOldJavaMajor); }
Matches olderJava(const Inspection& in) { return javaBelow(in, kOldJavaMajor, kCurrentJavaMajor); }

// One match per note, labeled with its entry or "the bundle"; dropped notes are summed into one
// more match without a source.
Matches bundleNotes(const Inspection& in) {
  Matches out;
  for (const EntryNote& n : in.notes)
    out.push_back({{n.file.empty() ? "the bundle" : n.file, n.text}, "", n.file, 0});
  if (in.notes_dropped > 0) {
    out.push_back({{"the bundle", fmt::format("{} more entries had problems", in.notes_dropped)}, "", "", 0});
  }
  return out;
}

struct Rule {
  std::string_view name;
  Severity severity;
  Condition condition;
  std::string_view text;  // "{}" placeholders take the match's values in order
};

// The rules, in the order findings of equal severity and weight are listed.
constexpr Rule kRules[] = {
    {"deadlock", Severity::kCritical, deadlocks, "Deadlock of {} threads: {}"},
    {"heap-full", Severity::kCritical, heapCritical, "The heap is {} full ({} of {})"},
    {"fds-at-limit", Severity::kCritical, fdsCritical, "{} open file descriptors of a limit of {} ({})"},
    {"disk-full", Severity::kCritical, diskCritical, "The disk is {} full ({})"},
    {"certificate-expired", Severity::kCritical, certificatesExpired,
     "The agent's certificate {} expired on {} ({} days ago)"},
    {"blocking-chain", Severity::kWarning, longChains, "{} threads wait in a chain behind {} ({})"},
    {"busy-thread", Severity::kWarning, busyThreads,
     "Thread {} used {} of one core, {} of the CPU time all threads used"},
    {"heap-near-max", Severity::kWarning, heapWarning, "The heap is {} full ({} of {})"},
    {"gc-share", Severity::kWarning, gcShare, "Garbage collection took {} of the uptime ({} of {})"},
    {"fds-near-limit", Severity::kWarning, fdsWarning, "{} open file descriptors of a limit of {} ({})"},
    {"disk-nearly-full", Severity::kWarning, diskWarning, "The disk is {} full ({})"},
    {"certificate-expiring", Severity::kWarning, certificatesExpiring,
     "The agent's certificate {} expires on {} (in {} days)"},
    {"log-error-burst", Severity::kWarning, errorBursts,
     "{} errors logged in the minute {} (on average {} a minute)"},
    {"collector-failed", Severity::kWarning, failedCollectors, "Collector {} {}: its information is missing"},
    {"run-interrupted", Severity::kWarning, interruptedRun,
     "The collection was interrupted: later collectors did not run"},
    {"bundle-entry", Severity::kWarning, bundleNotes, "{}: {}"},
    {"known-issue", Severity::kWarning, knownIssues, "Known issue: {}"},
    {"old-runtime", Severity::kWarning, oldRuntime, "The runtime's version {} is old"},
    {"old-java", Severity::kWarning, oldJava, "Java {} is old and no longer served"},
    {"older-java", Severity::kInfo, olderJava, "Java {} is older than the current long-term release"},
    {"collector-not-offered", Severity::kInfo, unofferedCollectors,
     "Collector {} {}: this JVM does not offer its command"},
};

// Fills placeholders in order from a runtime argument list; if the text asks for more values than
// given, fmt throws format_error and the text is returned as written.
std::string fill(std::string_view text, const std::vector<std::string>& args) {
  fmt::dynamic_format_arg_store<fmt::format_context> store;
  for (const std::string& a : args) store.push_back(a);
  try {
    return fmt::vformat(text, store);
  } catch (const fmt::format_error&) {
    return std::string(text);
  }
}

}  // namespace

std::string_view SeverityText(Severity severity) {
  switch (severity) {
    case Severity::kCritical:
      return "critical";
    case Severity::kWarning:
      return "warning";
    case Severity::kInfo:
      return "info";
  }
  return "info";
}

// The views point into the constant table, so they stay valid for the whole program.
std::vector<RuleInfo> Rules() {
  std::vector<RuleInfo> out;
  for (const Rule& r : kRules) out.push_back({r.name, r.severity, r.text});
  return out;
}

// The sort uses the enum's order, critical before warning before info, then weight descending;
// being stable, ties keep table order and, within a rule, the condition's order.
std::vector<Finding> Evaluate(const Inspection& inspection) {
  std::vector<Finding> findings;
  for (const Rule& r : kRules) {
    for (Match& m : r.condition(inspection)) {
      findings.push_back({std::string(r.name), r.severity, fill(r.text, m.args), std::move(m.evidence),
                          std::move(m.source), m.weight});
    }
  }
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    if (a.severity != b.severity) return a.severity < b.severity;
    return a.weight > b.weight;
  });
  return findings;
}

}  // namespace gleaner::inspect
