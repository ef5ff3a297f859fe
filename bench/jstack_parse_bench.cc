// ParseJStack on a generated 1,000-thread dump in the JDK 17 layout and the same dump in the JDK 8
// layout, reported as bytes per second of processor time. The profiler parses every sample twice,
// so this is the parser's hot path. Goal: at least 500 MB/s on one core for both layouts; the
// MemchrLines yardstick shows the speed of merely finding the lines.
// The parser digests each distinct stack once; the DistinctStacks case, where no two threads share
// a stack, shows its speed without that help.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <string>

#include "base/logger.h"
#include "threaddump/java_thread_dump.h"

namespace {

// A dump shaped like a busy runtime's: pools of workers on a few shared stacks of 8 to 40 frames,
// some holding or waiting for monitors, a few VM-internal threads at the end.
std::string generateDump(int threads, bool jdk8, bool distinct_stacks = false) {
  std::string s =
      "2024-03-01 10:00:00\nFull thread dump OpenJDK 64-Bit Server VM (17.0.15+6 mixed mode, sharing):\n\n";
  s += "Threads class SMR info:\n_java_thread_list=0x00007f82d8002670, length=1000, elements={\n}\n\n";
  const char* states[] = {"RUNNABLE", "TIMED_WAITING (sleeping)", "WAITING (parking)",
                          "BLOCKED (on object monitor)"};
  for (int i = 0; i < threads; ++i) {
    int kind = i % 4;
    int depth = 8 + (i % 5) * 8;
    std::string name = fmt::format("[VornRuntime].uber.{:02d}: [app-{}].flow{}.CPU_LITE @{:x}", i % 97, i % 7,
                                   i % 13, 0x7a8b9c + i);
    std::string attrs =
        jdk8 ? "" : fmt::format(" cpu={}.{:02d}ms elapsed={}.{:02d}s", i * 3, i % 100, 100 + i, i % 100);
    s += fmt::format(
        "\"{}\" #{} daemon prio=5 os_prio=0{} tid=0x00007f83701{:05x} nid=0x{:x} {}  [0x00007f82ee{:06x}]\n",
        name, 20 + i, attrs, i * 16, 0x3d00 + i, kind == 0 ? "runnable" : "waiting on condition", i * 4096);
    s += fmt::format("   java.lang.Thread.State: {}\n", states[kind]);
    for (int f = 0; f < depth; ++f) {
      s += fmt::format("\tat com.vorn.runtime.engine.Stage{}.process{}(Stage{}.java:{})\n", (f + kind) % 11,
                       f, (f + kind) % 11, 100 + f * 7 + (distinct_stacks ? i * 1000 : 0));
      if (f == 2 && kind == 3)
        s += fmt::format("\t- waiting to lock <0x000000069ec{:05x}> (a java.lang.Object)\n", i - 1);
      if (f == 3 && kind == 2) s += fmt::format("\t- locked <0x000000069ec{:05x}> (a java.lang.Object)\n", i);
      if (f == 1 && kind == 2)
        s += "\t- parking to wait for  <0x000000069ec0abcd> (a "
             "java.util.concurrent.locks.AbstractQueuedSynchronizer$ConditionObject)\n";
    }
    s += "\tat java.lang.Thread.run(java.base@17.0.15/Thread.java:840)\n\n   Locked ownable "
         "synchronizers:\n\t- None\n\n";
  }
  for (int i = 0; i < 8; ++i) {
    s += fmt::format(
        "\"GC Thread#{}\" os_prio=0 cpu=0.24ms elapsed=10.27s tid=0x00007f837009{:04x} nid=0x{:x} runnable  "
        "\n\n",
        i, i, 0x3cd0 + i);
  }
  s += "JNI global refs: 7, weak refs: 0\n";
  return s;
}

void parse(benchmark::State& state, bool jdk8, bool distinct_stacks = false) {
  gleaner::log::SetLevel(gleaner::log::Level::kWarning);
  const std::string dump = generateDump(static_cast<int>(state.range(0)), jdk8, distinct_stacks);
  for (auto _ : state) {
    auto d = gleaner::threaddump::ParseJStack(dump);
    if (!d.ok() || d->TotalThreads != state.range(0)) return state.SkipWithError("dump did not parse");
    benchmark::DoNotOptimize(d->Problems.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dump.size()));
  state.counters["dump_bytes"] = static_cast<double>(dump.size());
}

// The yardstick: finding the line ends of the same dump with memchr and touching each line's first
// byte, the least any line-by-line reading does.
void BM_MemchrLines(benchmark::State& state) {
  const std::string dump = generateDump(static_cast<int>(state.range(0)), false);
  for (auto _ : state) {
    size_t lines = 0;
    unsigned tabs = 0;
    for (const char* p = dump.data(); p < dump.data() + dump.size();) {
      const void* nl = std::memchr(p, '\n', static_cast<size_t>(dump.data() + dump.size() - p));
      tabs += *p == '\t';
      ++lines;
      p = nl ? static_cast<const char*>(nl) + 1 : dump.data() + dump.size();
    }
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(tabs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dump.size()));
}

void BM_ParseJStackJdk17(benchmark::State& state) { parse(state, false); }
void BM_ParseJStackJdk8(benchmark::State& state) { parse(state, true); }
void BM_ParseJStackJdk17DistinctStacks(benchmark::State& state) { parse(state, false, true); }

BENCHMARK(BM_MemchrLines)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJStackJdk17)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJStackJdk8)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJStackJdk17DistinctStacks)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
