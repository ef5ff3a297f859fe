#include "profiler/motionless_analysis.h"

#include <algorithm>
#include <set>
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

  // "<thread id>\t<StackHash>" -> run length bookkeeping (see the loop).
  std::unordered_map<std::string, int64_t> counters;
  std::set<std::string> present;
  for (const SampleTime& t : rep.SamplesTimestamps) {
    auto snap = rep.SnapshotByTimestamp.find(t);
    if (snap == rep.SnapshotByTimestamp.end()) continue;
    present.clear();
    for (const auto& [id, thread] : snap->second.ThreadPerThreadID) {
      std::string key = std::to_string(id) + '\t' + thread->StackHash;
      counters[key] += 2;
      present.insert(key);
    }
    // After this pass a counter equals the run length of its key up to this sample.
    for (auto it = counters.begin(); it != counters.end();) {
      int64_t v = it->second;
      it->second = v - 1;
      if (v <= 0 || !present.count(it->first)) {
        it = counters.erase(it);
        continue;
      }
      if (v - 1 > 2) {
        std::string id_text = it->first.substr(0, it->first.find('\t'));
        auto id = strings::ParseInt(id_text);
        if (!id) return Status::Errorf("PID {} invalid", id_text);
        auto thread = snap->second.ThreadPerThreadID.find(*id);
        if (thread != snap->second.ThreadPerThreadID.end()) {
          Status s = checkMotionlessProblem(*thread->second, t, secsBetweenSample_ * (v - 2));
          if (!s.ok()) return s;
        }
      }
      ++it;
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
  std::string stack = strings::Join(thread.Stack, "\n");
  const MotionLessAnalysisCondition* reporting = nullptr;
  for (size_t i = 0; i < conditions_.size() && !reporting; ++i) {
    const auto& c = conditions_[i];
    if (!compiled_[i]) {
      // Stack lines are bytes as jstack wrote them: match bytes, as the thread-dump parser does.
      RE2::Options options;
      options.set_encoding(RE2::Options::EncodingLatin1);
      options.set_log_errors(false);
      auto re = std::make_unique<RE2>(c.RegexString, options);
      if (!re->ok()) return Status::Errorf("can't compile regex {}, {}", c.RegexString, re->error());
      compiled_[i] = std::move(re);
    }
    re2::StringPiece match;
    bool found = compiled_[i]->Match(stack, 0, stack.size(), RE2::UNANCHORED, &match, 1);
    if (!found || match.empty()) continue;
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
  p.stack = thread.Stack;
  problemsFound_.push_back(std::move(p));
  return Status::Ok();
}

}  // namespace gleaner::profiler
