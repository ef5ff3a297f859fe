// The rules: each fires on the inspection that shows its problem and stays quiet just below its
// threshold; findings are ranked by severity, then weight.
#include "inspect/findings.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "inspect/findings_output.h"

namespace gleaner::inspect {
namespace {

using std::chrono::days;
// A fixed instant, so that certificate days-left work out exactly in withCertificate.
const auto kNow = std::chrono::sys_days(std::chrono::year{2026} / 12 / 14) + std::chrono::hours(12);

// Rule names in the order Evaluate returns them, so a comparison checks both which rules fired and
// their ranking.
std::vector<std::string> rulesOf(const Inspection& in) {
  std::vector<std::string> out;
  for (const Finding& f : Evaluate(in)) out.push_back(f.rule);
  return out;
}

// Only perf facts are set. The default Inspection gives no findings (the 84 % case expects none),
// so every finding in these cases comes from the numbers given.
Inspection withPerf(uint64_t used, uint64_t max, double gc, double uptime) {
  Inspection in;
  in.memory.perf = PerfFacts{};
  in.memory.perf->heap_used = used;
  in.memory.perf->heap_max = max;
  in.memory.perf->gc_seconds = gc;
  in.memory.perf->uptime_seconds = uptime;
  return in;
}

Inspection withFds(int64_t open, int64_t soft) {
  Inspection in;
  in.fds.open = open;
  in.fds.limit.soft = soft;
  return in;
}

Inspection withDisk(double usage) {
  Inspection in;
  // The third value is the free MiB, shown later as "100 MiB free".
  in.files.disk = DiskFacts{"/opt/vorn", usage, 100, 1000};
  return in;
}

Inspection withCertificate(days left) {
  Inspection in;
  // now and the certificate's end both derive from kNow, so the days left are exactly `left`.
  in.now = kNow;
  in.agent.certificates.push_back(
      {"agent", "CN=agent", std::chrono::floor<std::chrono::seconds>(kNow + left)});
  return in;
}

Inspection withJava(std::string version, std::string runtime) {
  Inspection in;
  in.overview.java_version = std::move(version);
  in.overview.runtime["vorn_version"] = std::move(runtime);
  return in;
}

Inspection withMinutes(std::vector<int64_t> errors) {
  Inspection in;
  for (size_t i = 0; i < errors.size(); ++i)
    in.logs.minutes.push_back({static_cast<int64_t>(i), 100, errors[i], 0});
  return in;
}

Inspection withCollector(collection::Outcome outcome, std::string error) {
  Inspection in;
  // The manifest must exist before a collector record can be pushed into it.
  in.overview.manifest = collection::ManifestReading{};
  collection::CollectorRecord r;
  r.name = "TakeThreadDump";
  r.outcome = outcome;
  r.error = std::move(error);
  in.overview.manifest->manifest.collectors.push_back(r);
  return in;
}

TEST(FindingsTest, EachRuleFiresAtItsThreshold) {
  struct Case {
    std::string what;
    Inspection in;
    std::vector<std::string> rules;
  };
  std::vector<Case> cases;
  // 96 % of the heap is full, 90 % is near the maximum, and 84 % is quiet.
  cases.push_back({"heap 96 %", withPerf(96, 100, 0, 100), {"heap-full"}});
  cases.push_back({"heap 90 %", withPerf(90, 100, 0, 100), {"heap-near-max"}});
  cases.push_back({"heap 84 %", withPerf(84, 100, 0, 100), {}});
  // GC share is gc_seconds over uptime_seconds: 12 of 100 seconds fires, 9 does not.
  cases.push_back({"GC 12 %", withPerf(1, 100, 12, 100), {"gc-share"}});
  cases.push_back({"GC 9 %", withPerf(1, 100, 9, 100), {}});
  // The open descriptors are measured against the soft limit: 960/1000 is at the limit, 810/1000
  // is near it, and 500 is quiet.
  cases.push_back({"fds 96 %", withFds(960, 1000), {"fds-at-limit"}});
  cases.push_back({"fds 81 %", withFds(810, 1000), {"fds-near-limit"}});
  cases.push_back({"fds 50 %", withFds(500, 1000), {}});
  cases.push_back({"disk 97 %", withDisk(97), {"disk-full"}});
  cases.push_back({"disk 90 %", withDisk(90), {"disk-nearly-full"}});
  cases.push_back({"disk 70 %", withDisk(70), {}});
  // An end two days before now is expired, 10 days left warns, and 60 days is quiet.
  cases.push_back({"certificate expired", withCertificate(days(-2)), {"certificate-expired"}});
  cases.push_back({"certificate in 10 days", withCertificate(days(10)), {"certificate-expiring"}});
  cases.push_back({"certificate in 60 days", withCertificate(days(60)), {}});
  // "1.8.0_392" is read as Java 8. Java 11 with a runtime of major 3 yields two findings,
  // old-runtime first.
  cases.push_back({"Java 8", withJava("1.8.0_392", "4.4.0"), {"old-java"}});
  cases.push_back({"Java 11, runtime 3", withJava("11.0.20", "3.9.1"), {"old-runtime", "older-java"}});
  cases.push_back({"Java 17", withJava("17.0.15", "4.4.0"), {}});
  // One minute of 40 errors among minutes of 0 to 2 is a burst. A steady 19 to 22 errors a minute
  // gives nothing, so a high level alone does not fire.
  cases.push_back({"a burst", withMinutes({1, 0, 2, 40, 1, 0, 1, 0, 1, 0}), {"log-error-burst"}});
  cases.push_back({"steady errors", withMinutes({20, 22, 19, 21}), {}});
  cases.push_back({"timed out",
                   withCollector(collection::Outcome::kTimedOut, "jstack did not end"),
                   {"collector-failed"}});
  // An error whose text says the diagnostic command is unknown becomes collector-not-offered
  // instead of collector-failed. A skipped collector gives no finding.
  cases.push_back({"not offered",
                   withCollector(collection::Outcome::kError, "Unknown diagnostic command"),
                   {"collector-not-offered"}});
  cases.push_back({"skipped", withCollector(collection::Outcome::kSkipped, "not the owner"), {}});
  for (const Case& c : cases) EXPECT_EQ(rulesOf(c.in), c.rules) << c.what;
}

TEST(FindingsTest, ThreadsDeadlocksChainsAndBusyThreadsRankFirst) {
  Inspection in = withDisk(90);
  in.threads = ThreadFacts{};
  in.threads->source = "dump/threaddump_7.txt";
  in.threads->cpu_source = "dump/cpu_7.txt";
  // A deadlock entry: the cycle's threads ending where it began, and one further waiter that
  // appears in the evidence as "1 more threads wait behind it".
  in.threads->locks.push_back(
      {true,
       {{"a", "BLOCKED", "waits to lock <1>"}, {"b", "BLOCKED", "waits to lock <2>"}, {"a", "BLOCKED", ""}},
       1});
  in.threads->locks.push_back({false, {{"c", "BLOCKED", "waits to lock <3>"}, {"d", "RUNNABLE", ""}}, 0});
  // e and f are blocked behind the running g, which makes the two-waiter chain reported in f[3].
  in.threads->locks.push_back(
      {false, {{"e", "BLOCKED", "w"}, {"f", "BLOCKED", "w"}, {"g", "RUNNABLE", ""}}, 0});
  profiler::BusyThread busy;
  busy.cpu = 97;
  busy.share = 48.5;
  busy.name = "burner";
  busy.state = "RUNNABLE";
  busy.top_frame = "Sample.burn(Sample.java:1)";
  // idle uses 3 % of a core and a 3 % share. lone has a 75 % share of only 1.5 % of a core.
  // Neither gives a finding, so a high share alone is not enough.
  profiler::BusyThread idle = busy;
  idle.cpu = 3;
  idle.share = 3;
  idle.name = "idle";
  profiler::BusyThread lone = busy;  // most of an idle process's little CPU
  lone.cpu = 1.5;
  lone.share = 75;
  lone.name = "lone";
  in.threads->busiest = {busy, idle, lone};
  std::vector<Finding> f = Evaluate(in);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].rule, "deadlock");
  // The text walks the cycle back to its first thread and counts the distinct threads, 2, not the
  // three entries.
  EXPECT_EQ(f[0].text, "Deadlock of 2 threads: \"a\" -> \"b\" -> \"a\"");
  EXPECT_EQ(f[0].source, "dump/threaddump_7.txt");
  EXPECT_TRUE(strings::Contains(f[0].evidence, "1 more threads wait behind it"));
  EXPECT_EQ(f[1].rule, "disk-nearly-full");  // the heaviest warning first
  EXPECT_EQ(f[2].rule, "busy-thread");
  // Core usage and share are printed with one decimal place.
  EXPECT_EQ(f[2].text, "Thread \"burner\" used 97.0 % of one core, 48.5 % of the CPU time all threads used");
  // A busy-thread finding points at the CPU report, not at the thread dump.
  EXPECT_EQ(f[2].source, "dump/cpu_7.txt");
  EXPECT_EQ(f[3].rule, "blocking-chain");  // the chain of two threads is no finding
  EXPECT_EQ(f[3].text, "2 threads wait in a chain behind \"g\" (RUNNABLE)");
}

TEST(FindingsTest, TextAndJsonForms) {
  Inspection in = withDisk(97);
  // The origin holds an escape sequence. The text form writes such control bytes as \x escapes.
  in.origin = "b\x1b[2J.zip";
  // A note becomes a warning whose source is its first string.
  in.notes.push_back({"../evil\x1b]0;x\x07", "name with ..: shown, never used as a path"});
  std::vector<Finding> f = Evaluate(in);
  std::string text = FindingsText(in, f, "page.html");
  // The header counts findings by severity, with the note counted among the warnings. Evidence
  // lines go under their finding after "| ", and the source after "from".
  EXPECT_EQ(text,
            "Findings of b\\x1b[2J.zip (1 critical, 1 warnings, 0 info):\n"
            "CRITICAL  The disk is 97 % full (/opt/vorn)\n"
            "          | 100 MiB free\n"
            "WARNING   ../evil\\x1b]0;x\\x07: name with ..: shown, never used as a path\n"
            "          from ../evil\\x1b]0;x\\x07\n"
            "The whole inspection: page.html\n");
  nlohmann::json j = nlohmann::json::parse(FindingsJSON(in, f, "page.html"));
  EXPECT_EQ(j["format"], 1);
  EXPECT_EQ(j["counts"]["critical"], 1);
  EXPECT_EQ(j["findings"][0]["rule"], "disk-full");
  // The JSON form keeps the source's raw bytes and leaves their escaping to the JSON encoding.
  EXPECT_EQ(j["findings"][1]["source"], "../evil\x1b]0;x\x07");
  // An empty inspection still prints the header, with an empty origin, followed by "No findings.".
  EXPECT_EQ(FindingsText(Inspection{}, {}, ""),
            "Findings of  (0 critical, 0 warnings, 0 info):\nNo findings.\n");
}

}  // namespace
}  // namespace gleaner::inspect
