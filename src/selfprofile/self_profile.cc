/*
 * startProfiling creates the profile file with private mode, fills a Period and calls begin, which
 * either hands the open file to the CPU profiler or opens an allocation count and records a memory
 * baseline. The returned pprofile owns the Period. Stop, the destructor and move-assignment all go
 * through finish, which runs once: it stops the CPU profiler, or writes the heap profile into the
 * file, and then closes the file. PrepareHeapSampling is a separate step that runs before any
 * period starts and starts the process again with the sampling variable set.
 */
#include "selfprofile/self_profile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/logger.h"
#include "fsutil/copy.h"
#include "fsutil/paths.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/self_exec.h"
#include "selfprofile/process_profilers.h"

namespace gleaner::selfprofile {

struct pprofile::Period {
  bool cpu = false;  // the mode: "cpu", otherwise "mem"
  std::string path;
  // Set by startProfiling before begin runs; begin and finish dereference it without a check, so a
  // Period must come from startProfiling.
  std::optional<platform::File> file;
  bool available = false;  // the build carries the profilers
  MemoryStats start;
  bool counting = false;  // an allocation count is open for this period
  // Makes finish run at most once, whether it is reached through Stop, the destructor or
  // move-assignment.
  bool finished = false;

  void begin();
  void beginMem();
  void finish();
  void finishCpu();
  void finishMem();
  void closeFile();
};

namespace {

// The variable tcmalloc reads its heap sampling interval from when the process starts.
constexpr char kSamplingVariable[] = "TCMALLOC_SAMPLE_PARAMETER";
// The sampling interval for non-interactive commands, one sample per 512 KiB; HeapSamplingFor
// chooses between this value and the next.
constexpr int64_t kHeapSampling = 524288;
constexpr int64_t kInteractiveHeapSampling = 4096;

// The current folder joined with the file name; the bare name when the folder cannot be told.
std::string profilePath(std::string_view mode, std::string_view suffix) {
  std::error_code ec;
  // The error_code overload does not throw; when it fails, ec is set and the folder part is left
  // empty. Example: mode "mem" and suffix "" give the name "mem.pprof".
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  std::string name = std::string(mode) + std::string(suffix) + ".pprof";
  return fsutil::JoinPath({ec ? std::string() : cwd.string(), name});
}

}  // namespace

void pprofile::Period::begin() {
  if (!available) {
    // Only logs; the file has already been created by startProfiling and stays empty.
    log::Debug("profile: {} profiling is not available in this build, {}", cpu ? "cpu" : "memory", path);
  } else if (cpu) {
    log::Debug("profile: cpu profiling enabled, {}", path);
    // The profiler opens its file by name: hand it the file created here, so that a link put in
    // its place meanwhile is never followed.
    if (Status started = startCpuProfiler(file->DescriptorPath()); !started.ok()) {
      log::Debug("profile: starting cpu prof {}", started.message());
    }
  } else {
    beginMem();
  }
}

void pprofile::Period::beginMem() {
  // The interval the allocator read at process start; 0 means sampling is off, and then the
  // written profile holds no samples.
  const int64_t interval = heapSamplingInterval();
  log::Debug("profile: memory profiling enabled (rate {}), {}", interval, path);
  if (interval <= 0) {
    log::Debug("profile: heap sampling is off; {} was set to 0 before the start", kSamplingVariable);
  }
  if (Status opened = beginAllocationCount(); !opened.ok()) {
    log::Debug("profile: error {}", opened.message());
  } else {
    // Set only on success, so finishMem never closes a count this period did not open.
    counting = true;
  }
  // The baseline is read after the count is opened; total_alloc only grows while some count is
  // open.
  start = readMemoryStats();
  log::Debug("profile: memory Alloc {} TotalAlloc {}", start.alloc, start.total_alloc);
}

void pprofile::Period::finish() {
  // finished is set before any work, so a second Stop, or the destructor after Stop, returns here.
  if (finished) return;
  finished = true;
  if (!available) {
    closeFile();
  } else if (cpu) {
    finishCpu();
  } else {
    finishMem();
  }
}

void pprofile::Period::finishCpu() {
  stopCpuProfiler();
  closeFile();
  log::Debug("profile: cpu profiling disabled, {}", path);
}

void pprofile::Period::finishMem() {
  // The profile covers every sampled allocation still live since the process started, not only
  // those made during this period.
  std::string heap = heapProfile();
  if (Status written = file->WriteAll(heap.data(), heap.size()); !written.ok()) {
    log::Debug("profile: error {}", written.message());
  }
  closeFile();
  log::Debug("profile: memory profiling disabled, {}", path);
  MemoryStats now = readMemoryStats();
  if (counting) endAllocationCount();
  // The unsigned difference is cast to int64, so a drop shows as negative: alloc 1000 at start and
  // 600 now prints -400.
  log::Debug("profile: memory Alloc {} [diff {}] TotalAlloc {} [diff {}]", now.alloc,
             static_cast<int64_t>(now.alloc - start.alloc), now.total_alloc,
             static_cast<int64_t>(now.total_alloc - start.total_alloc));
}

void pprofile::Period::closeFile() {
  // A close error is only logged; finish still completes.
  if (Status closed = file->Close(); !closed.ok()) log::Debug("profile: error closing {}", closed.message());
}

pprofile::pprofile() = default;
pprofile::pprofile(std::unique_ptr<Period> period) : period_(std::move(period)) {}
pprofile::~pprofile() { Stop(); }
// The moved-from object holds a null period_, so its destructor's Stop does nothing.
pprofile::pprofile(pprofile&& other) noexcept = default;

pprofile& pprofile::operator=(pprofile&& other) noexcept {
  if (this != &other) {
    // Finishes this object's own period first; otherwise the replaced Period would be destroyed
    // without finish and its profiler would keep running.
    Stop();
    period_ = std::move(other.period_);
  }
  return *this;
}

void pprofile::Stop() {
  if (period_) period_->finish();
}

Result<pprofile> startProfiling(std::string_view mode, std::string_view suffix) {
  // Any other mode gives an empty stopper with no file, and nothing is logged.
  if (mode != kCpuMode && mode != kMemMode) return pprofile();
  auto p = std::make_unique<pprofile::Period>();
  p->cpu = mode == kCpuMode;
  p->path = profilePath(mode, suffix);
  // A profile holds the tool's own stacks and allocation sites: private like every other output.
  Result<platform::File> file = platform::File::OpenForOverwrite(p->path, fsutil::kPrivateFileMode);
  if (!file.ok()) {
    return Status::Errorf("profile: could not create {} profile {:?}: {}", p->cpu ? "cpu" : "memory", p->path,
                          file.status().message());
  }
  p->file.emplace(std::move(*file));
  // Checked only after the file exists, so a build without profilers still leaves an empty file.
  p->available = profilersAvailable();
  p->begin();
  return pprofile(std::move(p));
}

Result<pprofile> startInteractiveProfiling(std::string_view mode) {
  if (mode == kMemMode) {
    log::Debug("Memory profile activated.");
  } else if (mode == kCpuMode) {
    log::Debug("CPU profile activated.");
  } else {
    return pprofile();
  }
  return startProfiling(mode, "");
}

int64_t HeapSamplingFor(std::string_view command_name) {
  // "interactive" gets 4096 and every other command 524288.
  return command_name == "interactive" ? kInteractiveHeapSampling : kHeapSampling;
}

Status PrepareHeapSampling(std::string_view mode, std::string_view command_name,
                           const std::vector<std::string>& argv) {
  if (mode != kMemMode || !profilersAvailable()) return Status::Ok();
  // After the restart the variable is set, so the new process returns here instead of restarting
  // again; a value set by the user is also kept.
  if (platform::EnvironmentValue(kSamplingVariable).has_value()) return Status::Ok();
  // The interval goes in as decimal text, for example "524288".
  return platform::ExecuteSelf(argv, kSamplingVariable, std::to_string(HeapSamplingFor(command_name)));
}

}  // namespace gleaner::selfprofile
