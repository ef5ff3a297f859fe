// FilesListing (a SHA-256 of every file of the runtime home, streamed in blocks) against coreutils'
// `sha256sum` of the same files. The home is GLEANER_BENCH_HOME (bench/download_bench.sh lays out a
// large sample home). The file list handed to sha256sum is gathered before the clock starts; the
// listing's own walk is timed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "collectors/listings.h"
#include "platform/env.h"
#include "platform/subprocess.h"

namespace {

namespace fs = std::filesystem;

const char* benchHome() {
  const char* home = std::getenv("GLEANER_BENCH_HOME");
  return home && *home ? home : nullptr;
}

void BM_Sha256sum(benchmark::State& state) {
  if (!benchHome()) return state.SkipWithError("GLEANER_BENCH_HOME is not set");
  std::vector<std::string> argv = {"sha256sum"};
  int64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(benchHome())) {
    if (!e.is_regular_file()) continue;
    argv.push_back(e.path().string());
    bytes += static_cast<int64_t>(e.file_size());
  }
  gleaner::platform::RunOptions options;
  options.discard_out = true;
  for (auto _ : state) {
    auto r = gleaner::platform::NewPosixCommandRunner()->Run(argv, options);
    if (!r.ok() || !r->Succeeded()) return state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["files"] = static_cast<double>(argv.size() - 1);
}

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
  for (auto _ : state) {
    auto r = gleaner::collectors::FilesListing(gleaner::collectors::Context(real.env()), vp, work.string());
    if (!r.ok()) return state.SkipWithError(r.status().message().c_str());
  }
  state.SetBytesProcessed(bytes * state.iterations());
  fs::remove_all(work);
}

// sha256sum first, so that both read the files from the page cache.
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FilesListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
