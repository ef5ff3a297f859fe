#include "selfprofile/self_profile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/exit_codes.h"
#include "base/logger.h"
#include "fsutil/paths.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "selfprofile/process_profilers.h"

namespace gleaner::selfprofile {

struct pprofile::Period {
  bool cpu = false;  // the mode: "cpu", otherwise "mem"
  std::string path;
  std::optional<platform::File> file;
  bool available = false;  // the build carries the profilers
  MemoryStats start;
  bool counting = false;  // an allocation count is open for this period
  bool finished = false;
  // The interactive run's Ctrl-C watch; its callback finishes this period.
  std::unique_ptr<platform::InterruptWatch> watch;

  // Ends the watch first (an interrupt being handled ends the process before the join returns),
  // then the period.
  void stop() {
    watch.reset();
    finish();
  }
  void begin();
  void beginMem();
  void finish();
  void finishCpu();
  void finishMem();
  void closeFile();
};

namespace {

// The current folder joined with the file name; the bare name when the folder cannot be told.
std::string profilePath(std::string_view mode, std::string_view suffix) {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  std::string name = std::string(mode) + std::string(suffix) + ".pprof";
  return fsutil::JoinPath({ec ? std::string() : cwd.string(), name});
}

}  // namespace

void pprofile::Period::begin() {
  if (!available) {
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
  const int64_t interval = heapSamplingInterval();
  log::Debug("profile: memory profiling enabled (rate {}), {}", interval, path);
  if (interval <= 0) {
    log::Debug(
        "profile: heap sampling is off; set TCMALLOC_SAMPLE_PARAMETER=524288 before starting to sample "
        "one allocation per 512 KiB");
  }
  if (Status opened = beginAllocationCount(); !opened.ok()) {
    log::Debug("profile: error {}", opened.message());
  } else {
    counting = true;
  }
  start = readMemoryStats();
  log::Debug("profile: memory Alloc {} TotalAlloc {}", start.alloc, start.total_alloc);
}

void pprofile::Period::finish() {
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
  std::string heap = heapProfile();
  if (Status written = file->WriteAll(heap.data(), heap.size()); !written.ok()) {
    log::Debug("profile: error {}", written.message());
  }
  closeFile();
  log::Debug("profile: memory profiling disabled, {}", path);
  MemoryStats now = readMemoryStats();
  if (counting) endAllocationCount();
  log::Debug("profile: memory Alloc {} [diff {}] TotalAlloc {} [diff {}]", now.alloc,
             static_cast<int64_t>(now.alloc - start.alloc), now.total_alloc,
             static_cast<int64_t>(now.total_alloc - start.total_alloc));
}

void pprofile::Period::closeFile() {
  if (Status closed = file->Close(); !closed.ok()) log::Debug("profile: error closing {}", closed.message());
}

pprofile::pprofile() = default;
pprofile::pprofile(std::unique_ptr<Period> period) : period_(std::move(period)) {}
pprofile::~pprofile() { Stop(); }
pprofile::pprofile(pprofile&& other) noexcept = default;

pprofile& pprofile::operator=(pprofile&& other) noexcept {
  if (this != &other) {
    Stop();
    period_ = std::move(other.period_);
  }
  return *this;
}

void pprofile::Stop() {
  if (period_) period_->stop();
}

pprofile startProfiling(std::string_view mode, std::string_view suffix) {
  if (mode != kCpuMode && mode != kMemMode) return pprofile();
  auto p = std::make_unique<pprofile::Period>();
  p->cpu = mode == kCpuMode;
  p->path = profilePath(mode, suffix);
  Result<platform::File> file = platform::File::OpenForOverwrite(p->path, 0666);
  if (!file.ok()) {
    log::Fatal("profile: could not create {} profile {:?}: {}", p->cpu ? "cpu" : "memory", p->path,
               file.status().message());
  }
  p->file.emplace(std::move(*file));
  p->available = profilersAvailable();
  p->begin();
  return pprofile(std::move(p));
}

pprofile startInteractiveProfiling(std::string_view mode) {
  if (mode == kMemMode) {
    log::Debug("Memory profile activated.");
  } else if (mode == kCpuMode) {
    log::Debug("CPU profile activated.");
  } else {
    return pprofile();
  }
  pprofile profile = startProfiling(mode, "");
  pprofile::Period* period = profile.period_.get();
  auto watch = platform::InterruptWatch::Start([period] {
    log::Debug("profile: caught interrupt, stopping profiles");
    period->finish();
    std::fflush(stdout);
    std::fflush(stderr);
    // The command's thread still runs: end without running static destructors under it.
    std::_Exit(kExitOk);
  });
  if (!watch.ok()) {
    log::Debug("profile: {}", watch.status().message());
  } else {
    period->watch = std::move(*watch);
  }
  return profile;
}

}  // namespace gleaner::selfprofile
