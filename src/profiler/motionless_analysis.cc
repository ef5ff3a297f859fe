#include "profiler/motionless_analysis.h"

#include <algorithm>
#include <unordered_map>

#include "base/strings.h"

namespace gleaner::profiler {
namespace {

// Whether `secs` whole seconds are strictly less than `elapsed`, without overflowing.
bool secondsLessThan(int64_t secs, std::chrono::nanoseconds elapsed) {
  using std::chrono::nanoseconds;
  constexpr int64_t kNanos = 1'000'000'000;
  int64_t whole = elapsed.count() / kNanos;
  return secs < whole || (secs == whole && elapsed.count() % kNanos > 0);
}

}  // namespace

motionLessAnalysis::motionLessAnalysis(std::shared_ptr<const ProfileReport> report,
                                       std::vector<MotionLessAnalysisCondition> conditions)
    : profileReport_(std::move(report)), conditions_(std::move(conditions)), compiled_(conditions_.size()) {}

Status motionLessAnalysis::analyze() {
  const ProfileReport& rep = *profileReport_;
  secsBetweenSample_ =
      rep.TotalSamples > 0 ? rep.TotalDuration / rep.TotalSamples : std::chrono::nanoseconds(0);

  // Per thread id: the fingerprint it stood on in the last sample read, the number of samples in a
  // row it has stood on it, and that sample's place. A thread missing from a sample starts afresh.
  struct Run {
    std::string_view hash;  // a view of the StackHash of a thread the report keeps
    int64_t length = 0;
    size_t sample = 0;
  };
  std::unordered_map<int64_t, Run> runs;
  // The conditions' verdicts on each stack the report keeps, by its address: threads standing
  // still on one stack sample after sample are matched once.
  std::unordered_map<const threaddump::StackLines*, Verdicts> verdicts;
  size_t sample = 0;
  for (const SampleTime& t : rep.SamplesTimestamps) {
    auto snap = rep.SnapshotByTimestamp.find(t);
    if (snap == rep.SnapshotByTimestamp.end()) continue;
    ++sample;
    for (const auto& [id, thread] : snap->second.ThreadPerThreadID) {
      Run& run = runs[id];
      bool same = run.length > 0 && run.sample + 1 == sample && run.hash == thread->StackHash;
      run.length = same ? run.length + 1 : 1;
      run.hash = thread->StackHash;
      run.sample = sample;
      if (run.length > 2) {
        Status s = check(*thread, t, secsBetweenSample_ * (run.length - 1), verdicts[&thread->Stack]);
        if (!s.ok()) return s;
      }
    }
  }
  std::stable_sort(problemsFound_.begin(), problemsFound_.end(),
                   [](const motionLessProblem& a, const motionLessProblem& b) {
                     if (a.pid != b.pid) return a.pid > b.pid;
                     return a.fromTime > b.fromTime;
                   });
  return Status::Ok();
}

Status motionLessAnalysis::checkMotionlessProblem(const threaddump::JavaThread& thread, SampleTime t,
                                                  std::chrono::nanoseconds elapsed) {
  Verdicts verdicts;
  return check(thread, t, elapsed, verdicts);
}

Status motionLessAnalysis::check(const threaddump::JavaThread& thread, SampleTime t,
                                 std::chrono::nanoseconds elapsed, Verdicts& verdicts) {
  verdicts.resize(conditions_.size(), Verdict::kUnknown);
  std::string stack;  // joined when a condition first needs it
  const MotionLessAnalysisCondition* reporting = nullptr;
  for (size_t i = 0; i < conditions_.size() && !reporting; ++i) {
    const auto& c = conditions_[i];
    if (verdicts[i] == Verdict::kUnknown) {
      if (!compiled_[i]) {
        // Stack lines are bytes as jstack wrote them: match bytes, as the thread-dump parser does.
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_log_errors(false);
        auto re = std::make_unique<RE2>(c.RegexString, options);
        if (!re->ok()) return Status::Errorf("can't compile regex {}, {}", c.RegexString, re->error());
        compiled_[i] = std::move(re);
      }
      if (stack.empty()) stack = thread.Stack.Join("\n");
      re2::StringPiece match;
      bool found = compiled_[i]->Match(stack, 0, stack.size(), RE2::UNANCHORED, &match, 1);
      verdicts[i] = found && !match.empty() ? Verdict::kMatches : Verdict::kNoMatch;
    }
    if (verdicts[i] == Verdict::kNoMatch) continue;
    if (c.MinDurationSecs < 0) return Status::Ok();  // excluded
    if (secondsLessThan(c.MinDurationSecs, elapsed)) reporting = &c;
  }
  if (!reporting) return Status::Ok();

  for (auto& p : problemsFound_) {
    if (p.pid == thread.ThreadID && p.toTime < t) {
      p.toTime = t;
      return Status::Ok();
    }
  }
  motionLessProblem p;
  p.fromTime = t - std::chrono::duration_cast<SampleTime::duration>(elapsed);
  p.toTime = t;
  p.condition = *reporting;
  p.pid = thread.ThreadID;
  p.threadName = thread.Name;
  p.stack = thread.Stack.ToStrings();
  problemsFound_.push_back(std::move(p));
  return Status::Ok();
}

}  // namespace gleaner::profiler
