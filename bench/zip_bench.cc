// The zip step of a download against Info-ZIP's `zip -r -6 -q` on the same folder. The folder to
// pack is GLEANER_BENCH_HOME (bench/download_bench.sh lays out a large sample home). Each iteration
// packs a fresh copy of it, as the download does with its work folder; the copy is not timed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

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

void BM_ZipStep(benchmark::State& state) {
  if (!benchHome()) return state.SkipWithError("GLEANER_BENCH_HOME is not set");
  const fs::path home = benchHome();
  for (auto _ : state) {
    state.PauseTiming();
    fs::path work = freshCopy(home);
    state.ResumeTiming();
    auto r = gleaner::fsutil::Zip(work.string(), work.parent_path().string(), "dump_bench");
    if (!r.status.ok()) return state.SkipWithError(r.status.message().c_str());
    state.PauseTiming();
    state.counters["zip_bytes"] = static_cast<double>(fs::file_size(r.path));
    state.ResumeTiming();
  }
}

void BM_InfoZip(benchmark::State& state) {
  if (!benchHome()) return state.SkipWithError("GLEANER_BENCH_HOME is not set");
  const fs::path home = benchHome();
  for (auto _ : state) {
    state.PauseTiming();
    fs::path work = freshCopy(home);
    gleaner::platform::RunOptions options;
    options.working_dir = work.parent_path().string();
    state.ResumeTiming();
    auto r = gleaner::platform::DefaultRunner().Run({"zip", "-r", "-6", "-q", "dump_bench.zip", "dump_bench"}, options);
    if (!r.ok() || !r->Succeeded()) return state.SkipWithError("zip failed");
    state.PauseTiming();
    state.counters["zip_bytes"] = static_cast<double>(fs::file_size(work.parent_path() / "dump_bench.zip"));
    state.ResumeTiming();
  }
}

BENCHMARK(BM_InfoZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZipStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
