// The zip step of a download against Info-ZIP's `zip -r -6 -q` on the same folder. The folder to
// pack is GLEANER_BENCH_HOME (bench/download_bench.sh lays out a large sample home). Each iteration
// packs a fresh copy of it, as the download does with its work folder; the copy is not timed.
// Besides the wall time, the counter cpu_s holds the processor seconds (user and system) that the
// packing took, which a busy machine disturbs much less.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "child_times.h"
#include "fsutil/zip.h"
#include "platform/subprocess.h"

namespace {

namespace fs = std::filesystem;

const char* benchHome() {
  const char* home = std::getenv("GLEANER_BENCH_HOME");
  return home && *home ? home : nullptr;
}

// Copies the home to <parent>/dump_bench (removing an older copy) and returns that path.
fs::path freshCopy(const fs::path& home) {
  fs::path work = home.parent_path() / "dump_bench";
  fs::remove_all(work);
  fs::copy(home, work, fs::copy_options::recursive);
  fs::remove(home.parent_path() / "dump_bench.zip");
  return work;
}

void setCounters(benchmark::State& state, double cpu_seconds, const fs::path& zip) {
  state.counters["cpu_s"] = benchmark::Counter(cpu_seconds, benchmark::Counter::kAvgIterations);
  state.counters["zip_bytes"] = static_cast<double>(fs::file_size(zip));
}

void BM_ZipStep(benchmark::State& state) {
  if (!benchHome()) return state.SkipWithError("GLEANER_BENCH_HOME is not set");
  const fs::path home = benchHome();
  double cpu_seconds = 0;
  std::string zip;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path work = freshCopy(home);
    std::clock_t start = std::clock();
    state.ResumeTiming();
    auto r = gleaner::fsutil::Zip(work.string(), work.parent_path().string(), "dump_bench");
    state.PauseTiming();
    cpu_seconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    if (!r.status.ok()) return state.SkipWithError(r.status.message().c_str());
    zip = r.path;
    state.ResumeTiming();
  }
  setCounters(state, cpu_seconds, zip);
}

void BM_InfoZip(benchmark::State& state) {
  if (!benchHome()) return state.SkipWithError("GLEANER_BENCH_HOME is not set");
  const fs::path home = benchHome();
  double cpu_seconds = 0;
  fs::path zip = home.parent_path() / "dump_bench.zip";
  for (auto _ : state) {
    state.PauseTiming();
    fs::path work = freshCopy(home);
    gleaner::platform::RunOptions options;
    options.working_dir = work.parent_path().string();
    state.ResumeTiming();
    // The shell's `times` reports the processor time of zip, its child.
    auto r = gleaner::platform::NewPosixCommandRunner()->Run(
        {"sh", "-c", "zip -r -6 -q dump_bench.zip dump_bench && times"}, options);
    state.PauseTiming();
    if (!r.ok() || !r->Succeeded()) return state.SkipWithError("zip failed");
    cpu_seconds += gleaner::bench::ChildSeconds(r->out);
    state.ResumeTiming();
  }
  setCounters(state, cpu_seconds, zip);
}

BENCHMARK(BM_InfoZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ZipStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
