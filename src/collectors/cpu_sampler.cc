#include "collectors/cpu_sampler.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/logger.h"
#include "base/strings.h"

namespace gleaner::collectors {
namespace {

using threaddump::CPUSnapshotContent;

platform::CPUTimes& cpuTimes(const SamplerEnv& env) { return *env.os.cpu_times; }

platform::Clock& clock(const SamplerEnv& env) { return *env.os.clock; }

JavaRunOutput runJava(const SamplerEnv& env, const discovery::VornProcess& vp, const std::string& tool,
                      const std::vector<std::string>& args) {
  if (env.run_java) return env.run_java(vp.JavaSdkHome, tool, args);
  return ExecuteJavaBinary(env.os, vp.JavaSdkHome, tool, args, vp.OwnerIds, env.stop);
}

// The process's CPU time (an error when it cannot be read) at a time of the monotonic clock.
struct ProcessReading {
  Result<uint64_t> cpu = Status::Error("not read");
  std::chrono::steady_clock::time_point at;
};

ProcessReading readProcess(int pid, const SamplerEnv& env) {
  ProcessReading r;
  r.cpu = cpuTimes(env).ProcessTime(pid);
  r.at = clock(env).Monotonic();
  if (!r.cpu.ok()) log::Debug("can't read the process's CPU time, {}", r.cpu.status().message());
  return r;
}

// The CPU the process used between two readings, in percent of one core: CPU time over the time
// that passed (`nominal` when the clock tells none). Nothing when a reading failed; 0 when the
// counter did not grow.
std::optional<double> percentOfOneCore(const ProcessReading& before, const ProcessReading& after,
                                       std::chrono::nanoseconds nominal) {
  if (!before.cpu.ok() || !after.cpu.ok()) return std::nullopt;
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(after.at - before.at);
  if (elapsed.count() <= 0) elapsed = nominal;
  if (*after.cpu <= *before.cpu) return 0.0;
  return static_cast<double>(*after.cpu - *before.cpu) / static_cast<double>(elapsed.count()) * 100;
}

// The interval in the form the run-time table shows it ("3s").
std::string intervalText(std::chrono::seconds interval) { return fmt::format("{}s", interval.count()); }

// Sets the total line from the process-wide figure: `form` when it was measured, the error form
// otherwise.
void processWideTotal(const discovery::VornProcess& vp, CPUSnapshotContent::TotalForm form,
                      CPUSnapshotContent& content, const SamplerEnv& env) {
  auto percent = ProcessCPUPercent(vp.Pid, kProcessSampleInterval, env);
  if (percent.ok()) {
    content.total = *percent;
    content.total_form = form;
  } else {
    content.total = 0;
    content.total_form = CPUSnapshotContent::TotalForm::kError;
    content.total_error = percent.status().message();
  }
}

}  // namespace

Result<std::map<std::string, double>> getCPUTimes(const discovery::VornProcess& vp, const ByThreadCPU& sample,
                                                  const SamplerEnv& env) {
  if (!sample.jtd) return Status::Error("no thread dump to measure");
  std::map<std::string, double> readings;
  for (const auto& [tid, t] : sample.jtd->Threads) {
    std::string key = std::to_string(t.ThreadID);
    readings[key] = 0;
    auto ns = cpuTimes(env).ThreadTime(vp.Pid, t.ThreadID);
    if (!ns.ok()) {
      log::Debug("Error opening thread, {}", ns.status().message());
      continue;
    }
    readings[key] = static_cast<double>(*ns);
  }
  return readings;
}

Result<std::map<std::string, double>> cpuUsage(const discovery::VornProcess& vp, ByThreadCPU& sample,
                                               const SamplerEnv& env) {
  sample.process_cpu.reset();
  ProcessReading process_before = readProcess(vp.Pid, env);
  auto first = getCPUTimes(vp, sample, env);
  if (!first.ok()) return first.status();
  if (!clock(env).SleepFor(kThreadSampleInterval, env.stop)) {
    return Status::Make(Status::Kind::kInterrupted, "sampling stopped");
  }
  auto second = getCPUTimes(vp, sample, env);
  if (!second.ok()) return second.status();
  sample.process_cpu = percentOfOneCore(process_before, readProcess(vp.Pid, env), kThreadSampleInterval);

  const auto& r1 = *first;
  const auto& r2 = *second;
  auto second_of = [&r2](const std::string& key) {
    auto it = r2.find(key);
    return it == r2.end() ? 0.0 : it->second;
  };
  double s1 = 0, s2 = 0;
  for (const auto& [key, v] : r1) {
    s1 += v;
    s2 += second_of(key);
  }
  // When the dumped threads used no time between the readings there is nothing to share out:
  // every thread gets 0.0 rather than the not-a-number of a division by zero. A sum that fell
  // (threads that ended read 0 the second time) is treated the same way, so no share is negative.
  double spent = s2 - s1;
  std::map<std::string, double> shares;
  std::string table = fmt::format("Interval Time={}\n", intervalText(kThreadSampleInterval));
  for (const auto& [key, v1] : r1) {
    double v2 = second_of(key);
    double share = (v2 >= v1 && spent > 0) ? (v2 - v1) / spent * 100 : 0.0;
    shares[key] = share;
    table += fmt::format("{} {:.1f} {:.1f} CPU {:f}\n", key, v1, v2, share);
  }
  sample.procOutput = std::move(table);
  return shares;
}

Status byThreadCPUUsage(const discovery::VornProcess& vp, ByThreadCPU& out, const SamplerEnv& env) {
  auto run = runJava(env, vp, "jstack", {"-l", std::to_string(vp.Pid)});
  out.jstackOutput = std::move(run.out);
  if (!run.status.ok()) return WithThreadDumpHint(run.status, vp.Pid);

  auto dump = threaddump::ParseJStack(out.jstackOutput);
  if (!dump.ok()) return dump.status();
  out.jtd = std::move(dump).value();

  auto shares = cpuUsage(vp, out, env);
  if (!shares.ok()) log::Debug("can't measure CPU by thread, {}", shares.status().message());

  out.threads.clear();
  for (const auto& [tid, t] : out.jtd->Threads) {
    std::optional<double> share;
    if (shares.ok()) {
      auto it = shares->find(std::to_string(t.ThreadID));
      if (it != shares->end()) share = it->second;
    }
    out.threads.push_back(threaddump::MakeVornThread(t.Name, t.Status, t.ThreadID, share));
  }
  threaddump::sortByCPUUsage(out.threads);
  return Status::Ok();
}

Result<double> ProcessCPUPercent(int pid, std::chrono::nanoseconds interval, const SamplerEnv& env) {
  ProcessReading before = readProcess(pid, env);
  if (!before.cpu.ok()) return before.cpu.status();
  if (!clock(env).SleepFor(interval, env.stop)) {
    return Status::Make(Status::Kind::kInterrupted, "sampling stopped");
  }
  ProcessReading after = readProcess(pid, env);
  if (!after.cpu.ok()) return after.cpu.status();
  return *percentOfOneCore(before, after, interval);
}

Result<CPUSnapshot> ComposeCPUSnapshot(const discovery::VornProcess& vp, const SamplerEnv& env) {
  auto opened = cpuTimes(env).ProcessTime(vp.Pid);
  if (!opened.ok()) return Status::Errorf("can't get process pid {}, {}", vp.Pid, opened.status().message());

  ByThreadCPU sample;
  Status sampled = byThreadCPUUsage(vp, sample, env);

  CPUSnapshotContent content;
  content.pid = vp.Pid;
  CPUSnapshot snapshot;
  if (!sampled.ok()) {
    std::string text = fmt::format("can't get cpu by thread, error {}", sampled.message());
    log::Debug("{}", text);
    snapshot.error = Status::Make(sampled.kind(), std::string(strings::TrimSpace(text)));
    processWideTotal(vp, CPUSnapshotContent::TotalForm::kPlain, content, env);
  } else {
    content.per_thread = true;
    bool any_value = std::any_of(sample.threads.begin(), sample.threads.end(),
                                 [](const threaddump::VornThread& t) { return t.cpuusage.has_value(); });
    // Without a thread value the figure is the process's alone: the indirect measure.
    auto form = any_value ? CPUSnapshotContent::TotalForm::kPlain : CPUSnapshotContent::TotalForm::kIndirect;
    if (sample.process_cpu) {
      content.total = *sample.process_cpu;
      content.total_form = form;
    } else {
      // The process's time could not be read with the threads' (it may have just ended, or the
      // measurement was cut short): a measurement of its own, or the error form.
      processWideTotal(vp, form, content, env);
    }
    content.threads = std::move(sample.threads);
  }
  content.jstackOutput = std::move(sample.jstackOutput);
  content.psOutput = std::move(sample.psOutput);
  content.topOutput = std::move(sample.topOutput);
  content.procOutput = std::move(sample.procOutput);
  snapshot.text = threaddump::FormatCPUSnapshot(content);
  return snapshot;
}

std::string CPUSnapshotFileName(int32_t pid) { return fmt::format("cpu_{}.txt", pid); }

Result<std::string> WriteCPUSnapshot(const std::string& dir, int32_t pid, std::string_view text) {
  return saveToFile(dir, CPUSnapshotFileName(pid), text);
}

}  // namespace gleaner::collectors
