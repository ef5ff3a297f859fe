// FilesListing (a SHA-256 of every file of the runtime home, streamed in blocks) against
// `openssl dgst -sha256` of the same files, the floor for the digest (goal: at most 1.1 times it),
// and coreutils' `sha256sum`. The home is GLEANER_BENCH_HOME (bench/download_bench.sh lays out a
// large sample home). The file list handed to the tools is gathered before the clock starts; the
// listing's own walk is timed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "child_times.h"
#include "collectors/listings.h"
#include "platform/env.h"
#include "platform/subprocess.h"

namespace {

namespace fs = std::filesystem;

const char* benchHome() {
  const char* home = std::getenv("GLEANER_BENCH_HOME");
  return home && *home ? home : nullptr;
}

// Runs `tool` over every regular file of the home, through a shell whose `times` reports the
// tool's processor time.
void digestTool(benchmark::State& state, std::vector<std::string> tool) {
  if (!benchHome()) return state.SkipWithError("GLEANER_BENCH_HOME is not set");
  std::vector<std::string> argv = {"sh", "-c", "\"$@\" >/dev/null && times", "sh"};
  argv.insert(argv.end(), tool.begin(), tool.end());
  size_t tool_args = argv.size();
  int64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(benchHome())) {
    if (!e.is_regular_file()) continue;
    argv.push_back(e.path().string());
    bytes += static_cast<int64_t>(e.file_size());
  }
  double cpu_seconds = 0;
  for (auto _ : state) {
    auto r = gleaner::platform::NewPosixCommandRunner()->Run(argv, {});
    if (!r.ok() || !r->Succeeded()) return state.SkipWithError((tool[0] + " failed").c_str());
    cpu_seconds += gleaner::bench::ChildSeconds(r->out);
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu_seconds, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["files"] = static_cast<double>(argv.size() - tool_args);
}

void BM_Sha256sum(benchmark::State& state) { digestTool(state, {"sha256sum"}); }
void BM_OpensslDgst(benchmark::State& state) { digestTool(state, {"openssl", "dgst", "-sha256"}); }

void BM_FilesListing(benchmark::State& state) {
  if (!benchHome()) return state.SkipWithError("GLEANER_BENCH_HOME is not set");
  gleaner::discovery::VornProcess vp;
  vp.Pid = 1;
  vp.VornHome = benchHome();
  fs::path work = fs::path(benchHome()).parent_path() / "listing_bench";
  fs::create_directories(work);
  int64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(benchHome())) {
    if (e.is_regular_file()) bytes += static_cast<int64_t>(e.file_size());
  }
  const gleaner::platform::RealEnv real;
  double cpu_seconds = 0;
  for (auto _ : state) {
    std::clock_t start = std::clock();
    auto r = gleaner::collectors::FilesListing(gleaner::collectors::Context(real.env()), vp, work.string());
    cpu_seconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    if (!r.ok()) return state.SkipWithError(r.status().message().c_str());
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu_seconds, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(bytes * state.iterations());
  fs::remove_all(work);
}

// The tools first, so that all read the files from the page cache.
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FilesListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
