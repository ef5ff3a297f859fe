// The copy routine on a whole tree (fsutil::CopyTree, as the download copies a runtime home)
// against `cp -a` of the same tree in the same run (goal: at most 1.1 times its time). The tree is
// GLEANER_BENCH_HOME (bench/download_bench.sh lays out a large sample home). Each iteration copies
// into a fresh destination beside the tree; removing it and flushing the written data to disk are
// not timed. Besides the wall time, the counter cpu_s holds the processor seconds (user and
// system) of the copy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "child_times.h"
#include "fsutil/copy.h"
#include "platform/files.h"
#include "platform/subprocess.h"

namespace {

namespace fs = std::filesystem;

const char* benchHome() {
  const char* home = std::getenv("GLEANER_BENCH_HOME");
  return home && *home ? home : nullptr;
}

// A destination beside the home, removed with what the last copy wrote, and the disk flushed, so
// that each copy starts alike.
fs::path freshDestination() {
  fs::path dst = fs::path(benchHome()).parent_path() / "copy_bench";
  fs::remove_all(dst);
  auto r = gleaner::platform::NewPosixCommandRunner()->Run({"sync"}, {});
  (void)r;
  return dst;
}

void setCounters(benchmark::State& state, double cpu_seconds) {
  state.counters["cpu_s"] = benchmark::Counter(cpu_seconds, benchmark::Counter::kAvgIterations);
  int64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(benchHome())) {
    if (e.is_regular_file() && !e.is_symlink()) bytes += static_cast<int64_t>(e.file_size());
  }
  state.SetBytesProcessed(bytes * state.iterations());
}

void BM_CpA(benchmark::State& state) {
  if (!benchHome()) return state.SkipWithError("GLEANER_BENCH_HOME is not set");
  double cpu_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path dst = freshDestination();
    state.ResumeTiming();
    auto r = gleaner::platform::NewPosixCommandRunner()->Run(
        {"sh", "-c", "cp -a \"$1\" \"$2\" && times", "sh", benchHome(), dst.string()}, {});
    state.PauseTiming();
    if (!r.ok() || !r->Succeeded()) return state.SkipWithError("cp -a failed");
    cpu_seconds += gleaner::bench::ChildSeconds(r->out);
    state.ResumeTiming();
  }
  setCounters(state, cpu_seconds);
  fs::remove_all(freshDestination());
}

void BM_CopyTree(benchmark::State& state) {
  if (!benchHome()) return state.SkipWithError("GLEANER_BENCH_HOME is not set");
  // No bound that the sample home would reach: every file is copied, as cp copies it.
  const gleaner::fsutil::CopyLimits limits{.max_total = uint64_t{1} << 50, .max_file = uint64_t{1} << 50};
  double cpu_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path dst = freshDestination();
    std::clock_t start = std::clock();
    state.ResumeTiming();
    auto src = gleaner::platform::Dir::Open(benchHome());
    gleaner::fsutil::CopyAccount account(limits);
    gleaner::Status copied = src.ok() ? gleaner::fsutil::CopyTree(*src, dst.string(), account) : src.status();
    state.PauseTiming();
    cpu_seconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    if (!copied.ok()) return state.SkipWithError(copied.message().c_str());
    state.ResumeTiming();
  }
  setCounters(state, cpu_seconds);
  fs::remove_all(freshDestination());
}

void BM_CpAAgain(benchmark::State& state) { BM_CpA(state); }
void BM_CopyTreeAgain(benchmark::State& state) { BM_CopyTree(state); }

// cp, the copy routine, and both again: a drift of the machine's load over the run shows.
BENCHMARK(BM_CpA)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpAAgain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyTreeAgain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
