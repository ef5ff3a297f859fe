#include "profiler/profiler.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <thread>

#include "base/console_output.h"
#include "base/logger.h"
#include "base/strings.h"
#include "base/timestamp.h"
#include "fsutil/copy.h"
#include "fsutil/file_helper.h"
#include "fsutil/paths.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/task_group.h"
#include "profiler/snapshot_index.h"

namespace gleaner::profiler {

using SteadyTime = std::chrono::steady_clock::time_point;

// What the loop and its capture tasks share; the loop joins every task before it returns.
struct Profiler::RunState {
  std::mutex mu;
  std::condition_variable wake;    // the loop: an interrupt or a result arrived
  std::condition_variable handed;  // tasks: a result was taken or the loop ended
  bool active = false;             // the loop runs and takes interrupts
  bool interrupt = false;          // at most one pending interrupt
  bool ended = false;              // the loop was left; results are no longer taken
  std::deque<profileSnapshot> offered;
  uint64_t next_ticket = 0;  // tickets of offered results, in offering order
  uint64_t taken = 0;        // results taken so far (they are taken in ticket order)

  // The run's file lock: serialises the write and rename of snapshot files.
  std::mutex file_mu;

  // Inputs of the capture tasks.
  std::string folder;
  discovery::VornProcess vp;
  SnapshotComposer compose;

  bool isEnded() {
    std::lock_guard lock(mu);
    return ended;
  }
};

namespace {

void writeStdout(std::string_view text) { console::Print(text); }

}  // namespace

std::string compactDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d == nanoseconds(0)) return "0s";
  std::string sign = d < nanoseconds(0) ? "-" : "";
  // The magnitude as unsigned, so that the most negative duration has one too.
  uint64_t ns = d < nanoseconds(0) ? 0 - static_cast<uint64_t>(d.count()) : static_cast<uint64_t>(d.count());
  auto fraction = [](uint64_t whole, uint64_t frac, int digits) {
    std::string f = fmt::format("{:0{}d}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    return f.empty() ? std::to_string(whole) : fmt::format("{}.{}", whole, f);
  };
  if (ns < 1000) return sign + std::to_string(ns) + "ns";
  if (ns < 1000'000) return sign + fraction(ns / 1000, ns % 1000, 3) + "\u00b5s";
  if (ns < 1000'000'000) return sign + fraction(ns / 1000'000, ns % 1000'000, 6) + "ms";
  uint64_t secs = ns / 1000'000'000;
  std::string s = fraction(secs % 60, ns % 1000'000'000, 9) + "s";
  if (secs < 60) return sign + s;
  uint64_t mins = secs / 60;
  if (mins < 60) return sign + std::to_string(mins) + "m" + s;
  return sign + std::to_string(mins / 60) + "h" + std::to_string(mins % 60) + "m" + s;
}

Profiler Profiler::New(const platform::Env& os, std::string working_folder,
                       std::optional<discovery::VornProcess> vp, const std::vector<ProfilerOption>& options,
                       CaptureEnv env) {
  Profiler p;
  p.workingFolder_ = std::move(working_folder);
  p.initiated_ = true;
  p.vornProcess_ = std::move(vp);
  p.Config_ = EffectiveConfig(options, &p.snapshotPath_);
  p.os_ = &os;
  if (!env.compose) {
    env.compose = [&os](const discovery::VornProcess& v, std::stop_token stop) {
      return collectors::ComposeCPUSnapshot(v, collectors::SamplerEnv{os, std::move(stop)});
    };
  }
  if (!env.console) env.console = writeStdout;
  p.env_ = std::move(env);
  p.run_ = std::make_shared<RunState>();
  return p;
}

void Profiler::Interrupt() {
  if (!run_) return;
  std::lock_guard lock(run_->mu);
  if (!run_->active) return;
  run_->interrupt = true;
  run_->wake.notify_all();
}

namespace {

// Starts watching Ctrl-C for `interrupt`; without a watch Ctrl-C ends the program as usual.
std::unique_ptr<platform::InterruptWatch> watchInterrupt(std::function<void()> interrupt) {
  auto started = platform::InterruptWatch::Start(std::move(interrupt));
  if (started.ok()) return std::move(*started);
  log::Warning("Ctrl-C will end the program instead of the capture: {}", started.status().message());
  return nullptr;
}

// Logs and shows how the captures go and how they end.
void announceCaptures(int64_t count, std::chrono::nanoseconds period,
                      const std::function<void(std::string_view)>& console) {
  std::string every = compactDuration(period);
  if (count < 1) {
    log::Info("Gathering CPU captures every {}", every);
    console("Ctrl-C to stop: ");
  } else {
    log::Info("Gathering {} CPU captures every {}", count, every);
    console(fmt::format("Ctrl-C to stop (max {} captures): ", count));
  }
}

// Creates the snapshot index with its header line. Error: "can't create file <path>, <cause>".
Result<platform::File> openIndex(const std::string& index_path) {
  auto index = platform::File::OpenForOverwrite(index_path, fsutil::kPrivateFileMode);
  std::string header_line = std::string(kSnapshotIndexHeader) + "\n";
  Status header = index.ok() ? index->WriteAll(header_line.data(), header_line.size()) : index.status();
  if (!header.ok()) return Status::Errorf("can't create file {}, {}", index_path, header.message());
  return std::move(*index);
}

// Shows the outcome of one capture and indexes its snapshot; a failed capture is logged.
void recordCapture(const profileSnapshot& result, platform::File& index, const std::string& index_path,
                   const std::function<void(std::string_view)>& console) {
  if (!result.err.empty()) {
    console("ERROR\n");
    log::Error("{}", result.err);
    return;
  }
  console("|");
  std::string name = std::filesystem::path(result.cpupath).filename().string();
  std::string entry = SnapshotIndexLine(kIndexCpu, name, result.timestamp) + "\n";
  if (Status w = index.WriteAll(entry.data(), entry.size()); !w.ok()) {
    log::Error("Error writing to file {}, {}", index_path, w.message());
  }
}

}  // namespace

Result<std::string> Profiler::Run() {
  if (!initiated_ || !run_) return Status::Error("CPU Profiler not initiated.");
  const auto period = Config_->intervalSecTime;
  if (period <= std::chrono::nanoseconds(0)) {
    return Status::Errorf("capture interval must be at least one second, got {}", compactDuration(period));
  }
  std::shared_ptr<RunState> run = run_;
  {
    std::lock_guard lock(run->mu);
    run->folder = workingFolder_;
    run->vp = vornProcess_.value_or(discovery::VornProcess{});
    run->compose = env_.compose;
    run->active = true;
  }
  // The first tick is one period after the start, before anything is shown.
  const SteadyTime first_tick = os_->clock->Monotonic() + period;
  std::unique_ptr<platform::InterruptWatch> watch;
  if (env_.watch_interrupt) watch = watchInterrupt([this] { Interrupt(); });
  announceCaptures(Config_->Count, period, env_.console);

  std::string index_path = fsutil::JoinPath({workingFolder_, kSnapshotIndexFile});
  auto index = openIndex(index_path);
  if (!index.ok()) {
    std::lock_guard lock(run->mu);
    run->active = false;
    run->ended = true;
    return index.status();
  }
  snapshotPath_ = index_path;
  captureLoop(*run, first_tick, *index, index_path);
  watch.reset();

  env_.console("\n");
  log::Info("Stop CPU collection.");
  if (Status closed = index->Close(); !closed.ok())
    log::Error("Error writing to file {}, {}", index_path, closed.message());
  return index_path;
}

void Profiler::captureLoop(RunState& run, SteadyTime first_tick, platform::File& index,
                           const std::string& index_path) {
  const auto period = Config_->intervalSecTime;
  platform::Clock& clock = *os_->clock;
  platform::TaskGroup captures(kMaxOverlappingCaptures, 1);
  SteadyTime next_tick = first_tick;
  bool timer_running = true;
  int64_t outstanding = 0;  // captures started whose result the loop has not taken yet

  std::unique_lock lock(run.mu);
  for (;;) {
    if (run.interrupt) {
      run.interrupt = false;
      break;
    }
    SteadyTime now = clock.Monotonic();
    if (timer_running && now >= next_tick) {
      // Fixed rate: the next tick stays on the grid of the start, dropping ticks already missed.
      next_tick += period * (1 + (now - next_tick) / period);
      lock.unlock();
      env_.console(".");
      auto start = clock.Now();
      ++currentCount_;
      if (Config_->Count > 0 && currentCount_ >= Config_->Count) timer_running = false;
      ++outstanding;
      Status added = captures.TryAdd([run = &run, start](std::stop_token stop) {
        captureTask(*run, start, std::move(stop));
        return Status::Ok();
      });
      lock.lock();
      if (!added.ok()) {
        std::string why = added.Is(Status::Kind::kTooLarge)
                              ? fmt::format("{} captures still running", kMaxOverlappingCaptures)
                              : added.message();
        run.offered.push_back({"", start, fmt::format("can't start capture, {}", why)});
        ++run.next_ticket;
      }
      continue;
    }
    if (!run.offered.empty()) {
      profileSnapshot result = std::move(run.offered.front());
      run.offered.pop_front();
      ++run.taken;
      run.handed.notify_all();
      lock.unlock();
      recordCapture(result, index, index_path, env_.console);
      lock.lock();
      // Once the count is reached the loop drains: it ends with the result of the last capture
      // still running, so that every capture asked for is indexed. Ctrl-C still ends it at once.
      --outstanding;
      if (Config_->Count > 0 && currentCount_ >= Config_->Count && outstanding == 0) run.interrupt = true;
      continue;
    }
    // Without a running timer, wake up now and then anyway; every wake re-checks the events.
    clock.WaitUntil(run.wake, lock, timer_running ? next_tick : now + std::chrono::hours(1));
  }
  run.active = false;
  run.ended = true;
  run.handed.notify_all();
  lock.unlock();
  // Captures still running are abandoned: stopped, and joined here so none outlives the run.
  captures.Stop();
}

void Profiler::captureTask(RunState& run, std::chrono::system_clock::time_point start, std::stop_token stop) {
  profileSnapshot result;
  result.timestamp = start;
  std::string err;
  bool abandoned = false;
  Result<collectors::CPUSnapshot> snap = Status::Error("no snapshot");
  try {
    snap = run.compose(run.vp, std::move(stop));
  } catch (const std::exception& e) {
    snap = Status::Errorf("can't take snapshot, {}", e.what());
  }
  if (!snap.ok()) {
    err = snap.status().message();
  } else {
    if (!snap->error.ok()) err = snap->error.message();
    std::lock_guard file_lock(run.file_mu);
    // A capture the loop no longer waits for would never be indexed: leave no file behind.
    abandoned = run.isEnded();
    if (!abandoned) {
      // The snapshot appears under its final name only when whole.
      const std::string path = fsutil::JoinPath({run.folder, collectors::CPUSnapshotFileName(run.vp.Pid)}) +
                               "_" + CompactTimestamp(start, true) + ".txt";
      Status written = platform::WriteFileAtomically(path, snap->text, fsutil::kPrivateFileMode);
      if (!written.ok()) {
        // A snapshot that is not on disk whole must not be indexed.
        err += fmt::format("\nError written file {}, {}", path, written.message());
      } else {
        result.cpupath = path;
      }
    }
  }
  result.err = std::string(strings::TrimSpace(err));

  std::unique_lock lock(run.mu);
  if (!abandoned && !run.ended) {
    uint64_t ticket = run.next_ticket++;
    run.offered.push_back(std::move(result));
    run.wake.notify_all();
    run.handed.wait(lock, [&] { return run.taken > ticket || run.ended; });
  }
}

}  // namespace gleaner::profiler
