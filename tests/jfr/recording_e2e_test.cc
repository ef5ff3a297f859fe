// The recording reader on real recordings of the sample runtime (JDK 17, profile settings) in its
// busy mode: threads burning CPU in SampleRuntime.burn, two pairs contending on a monitor and on a
// ReentrantLock, one allocating SampleRuntime$Allocation objects. Checked against what the
// workload does and against the JDK's own `jfr` tool; then cut at every chunk boundary and at
// random offsets, and read from a JVM killed while recording.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "base/strings.h"
#include "jfr/collecting_visitor.h"
#include "jfr/recording_reader.h"
#include "platform/subprocess.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace gleaner::jfr {
namespace {

namespace fs = std::filesystem;
using testing::CollectingVisitor;

std::string jdkTool(const std::string& name) {
  return (fs::path(gleaner::testing::SampleRuntime::JavaPath()).parent_path() / name).string();
}

platform::ProcessResult run(const std::vector<std::string>& argv) {
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(120);
  Result<platform::ProcessResult> r = platform::NewPosixCommandRunner()->Run(argv, options);
  return r.ok() ? *r : platform::ProcessResult{"", r.status().message(), -1};
}

struct Reading {
  Dictionary dictionary;
  CollectingVisitor events;
  Result<ReadSummary> summary = Status::Error("not read");
};

std::unique_ptr<Reading> readFile(const fs::path& path) {
  auto r = std::make_unique<Reading>();
  r->summary = ReadRecordingFile(path.string(), r->dictionary, r->events);
  return r;
}

std::unique_ptr<Reading> readBytes(const std::string& bytes) {
  auto r = std::make_unique<Reading>();
  MemorySource source(bytes);
  r->summary = ReadRecording(source, r->dictionary, r->events);
  return r;
}

std::string topFrame(const Reading& r, StackId stack) {
  const StackTrace& s = r.dictionary.Stack(stack);
  return s.frames.empty() ? "" : r.dictionary.QualifiedName(s.frames[0].method);
}

// Execution samples by their top frame.
std::map<std::string, int> topFrames(const Reading& r) {
  std::map<std::string, int> counts;
  for (const ExecutionSample& s : r.events.samples)
    if (!s.native) ++counts[topFrame(r, s.stack)];
  return counts;
}

template <typename Map>
std::string largest(const Map& m) {
  auto it =
      std::max_element(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return it == m.end() ? "" : it->first;
}

// Allocated bytes by class, from the allocation samples.
std::map<std::string, int64_t> allocatedBytes(const Reading& r) {
  std::map<std::string, int64_t> bytes;
  for (const AllocationEvent& a : r.events.allocations)
    if (a.kind == AllocationKind::kSample) bytes[r.dictionary.Class(a.object_class).name] += a.bytes;
  return bytes;
}

int contendedEnters(const Reading& r) {
  return static_cast<int>(
      std::count_if(r.events.locks.begin(), r.events.locks.end(), [&](const LockEvent& l) {
        return l.kind == LockKind::kMonitorEnter &&
               r.dictionary.Class(l.lock_class).name == "SampleRuntime$Contended";
      }));
}

// Enough of everything the tests look for.
bool enough(const Reading& r) {
  if (!r.summary.ok()) return false;
  std::map<std::string, int> tops = topFrames(r);
  std::map<std::string, int64_t> allocated = allocatedBytes(r);
  return tops["SampleRuntime.burn"] >= 100 && contendedEnters(r) >= 5 &&
         allocated.count("SampleRuntime$Allocation") && r.summary->counts.allocation_samples >= 50 &&
         r.summary->counts.garbage_collections >= 1 && r.summary->counts.cpu_loads >= 1;
}

class RecordingE2eTest : public ::testing::Test {
 protected:
  // One recording for all the tests: the runtime runs until it holds enough of every kind (each
  // look dumps the recording, which also starts a new chunk), then the recording is stopped into
  // rec.jfr.
  static void SetUpTestSuite() {
    dir_ = new gleaner::testing::TempDir();
    fs::create_directories(dir_->path() / "home");
    gleaner::testing::SampleRuntime rt(dir_->path() / "home", {"-Dsample.busy=true"});
    if (!rt.Start()) {
      error_ = rt.error();
      return;
    }
    const std::string pid = std::to_string(rt.pid());
    platform::ProcessResult started =
        run({jdkTool("jcmd"), pid, "JFR.start", "name=test", "settings=profile"});
    if (!started.Succeeded()) {
      error_ = "JFR.start: " + started.out + started.err;
      return;
    }
    const fs::path probe = dir_->path() / "probe.jfr";
    bool ready = gleaner::testing::WaitFor(
        [&] {
          fs::remove(probe);
          run({jdkTool("jcmd"), pid, "JFR.dump", "name=test", "filename=" + probe.string()});
          return fs::exists(probe) && enough(*readFile(probe));
        },
        std::chrono::seconds(90), std::chrono::milliseconds(500));
    fs::remove(probe);
    platform::ProcessResult stopped =
        run({jdkTool("jcmd"), pid, "JFR.stop", "name=test", "filename=" + path().string()});
    if (!ready) error_ = "the recording did not get enough events within 90 seconds";
    if (!stopped.Succeeded()) error_ = "JFR.stop: " + stopped.out + stopped.err;
    rt.Stop();
    reading_ = readFile(path()).release();
  }

  static void TearDownTestSuite() {
    delete reading_;
    delete dir_;
  }

  void SetUp() override {
    ASSERT_TRUE(error_.empty()) << error_;
    ASSERT_TRUE(reading_->summary.ok()) << reading_->summary.status().message();
  }

  static fs::path path() { return dir_->path() / "rec.jfr"; }
  static const Reading& reading() { return *reading_; }
  static const ReadSummary& summary() { return *reading_->summary; }

  static gleaner::testing::TempDir* dir_;
  static Reading* reading_;
  static std::string error_;
};

gleaner::testing::TempDir* RecordingE2eTest::dir_ = nullptr;
Reading* RecordingE2eTest::reading_ = nullptr;
std::string RecordingE2eTest::error_;

TEST_F(RecordingE2eTest, ReadsTheWholeRecording) {
  EXPECT_TRUE(summary().problems.empty()) << strings::Join(summary().problems, "\n");
  EXPECT_GE(summary().chunks.size(), 2u);
  for (const ChunkSummary& c : summary().chunks) {
    EXPECT_TRUE(c.finished) << c.offset;
    EXPECT_TRUE(c.whole) << c.offset;
  }
  EXPECT_EQ(summary().counts.malformed, 0u);
  // The JVM may leave a reference unresolved now and then (at a chunk's start); never many.
  EXPECT_LE(summary().unresolved_references * 100, reading().events.Total());
}

// The method the CPU burns in is the top frame of most execution samples, compiled by the JIT;
// native samples end in native frames.
TEST_F(RecordingE2eTest, CpuBurningMethodIsTheHottestFrame) {
  const Reading& r = reading();
  std::map<std::string, int> tops = topFrames(r);
  EXPECT_EQ(largest(tops), "SampleRuntime.burn");
  bool compiled = false, native = false;
  for (const ExecutionSample& s : r.events.samples) {
    const StackTrace& stack = r.dictionary.Stack(s.stack);
    if (stack.frames.empty()) continue;
    const Frame& top = stack.frames[0];
    if (!s.native && r.dictionary.QualifiedName(top.method) == "SampleRuntime.burn")
      compiled |= top.type == FrameType::kJitCompiled;
    if (s.native) native |= top.type == FrameType::kNative;
  }
  EXPECT_TRUE(compiled);
  EXPECT_TRUE(native);
  EXPECT_GT(summary().counts.native_samples, 0u);
}

// The contended monitor's class is the class of the monitor enters of the busy threads, each
// waiting for the other; the ReentrantLock's waits are parks.
TEST_F(RecordingE2eTest, ContendedLocks) {
  const Reading& r = reading();
  EXPECT_GE(contendedEnters(r), 5);
  bool park = false;
  for (const LockEvent& l : r.events.locks) {
    const std::string& cls = r.dictionary.Class(l.lock_class).name;
    if (l.kind == LockKind::kMonitorEnter && cls == "SampleRuntime$Contended") {
      const std::string& waiter = r.dictionary.ThreadName(l.thread);
      EXPECT_TRUE(strings::StartsWith(waiter, "[VornRuntime].busy.monitor.")) << waiter;
      EXPECT_TRUE(
          strings::StartsWith(r.dictionary.ThreadName(l.other_thread), "[VornRuntime].busy.monitor."));
      EXPECT_NE(l.thread, l.other_thread);
      EXPECT_GE(l.duration_ns, 10'000'000);  // the profile settings' threshold
      if (l.stack != kUnknown) {
        EXPECT_EQ(topFrame(r, l.stack), "SampleRuntime.holdInTurn");
      }
    }
    if (l.kind == LockKind::kPark && cls == "java.util.concurrent.locks.ReentrantLock$NonfairSync") {
      park = true;
      if (l.stack != kUnknown) {
        EXPECT_EQ(topFrame(r, l.stack), "jdk.internal.misc.Unsafe.park");
      }
    }
  }
  EXPECT_TRUE(park);
}

// The allocation loop's class has the most sampled bytes, allocated in the loop's method.
TEST_F(RecordingE2eTest, AllocationLoopClassTopsTheSamples) {
  const Reading& r = reading();
  EXPECT_EQ(largest(allocatedBytes(r)), "SampleRuntime$Allocation");
  int in_loop = 0;
  for (const AllocationEvent& a : r.events.allocations)
    if (r.dictionary.Class(a.object_class).name == "SampleRuntime$Allocation")
      in_loop += topFrame(r, a.stack) == "SampleRuntime.allocate";
  EXPECT_GT(in_loop, 0);
}

TEST_F(RecordingE2eTest, CollectionsPausesAndCpuLoad) {
  const Reading& r = reading();
  ASSERT_FALSE(r.events.collections.empty());
  for (const auto& c : r.events.collections) {
    EXPECT_FALSE(c.name.empty());
    EXPECT_FALSE(c.cause.empty());
    EXPECT_GE(c.event.duration_ns, c.event.longest_pause_ns);
    EXPECT_GT(c.event.start_ns, summary().StartNanos() - 1'000'000'000);
  }
  ASSERT_FALSE(r.events.pauses.empty());
  EXPECT_EQ(r.events.pauses[0].name, "GC Pause");
  ASSERT_FALSE(r.events.cpu.empty());
  for (const CpuLoad& c : r.events.cpu) {
    EXPECT_GE(c.machine_total, 0);
    EXPECT_LE(c.machine_total, 1);
  }
}

// The JDK's own tool counts the same events, and gives every execution sample the same thread and
// the same frames (method, line, frame type) as this reader. (Where the JDK's tool finds no stack
// trace in the sample's chunk, this reader may find it in the chunk before.)
TEST_F(RecordingE2eTest, AgreesWithTheJdkTool) {
  platform::ProcessResult s = run({jdkTool("jfr"), "summary", path().string()});
  ASSERT_TRUE(s.Succeeded()) << s.err;
  std::map<std::string, uint64_t> jdk;
  for (std::string_view line : strings::Lines(s.out)) {
    std::vector<std::string> words;
    for (const std::string& w : strings::Split(std::string(strings::TrimSpace(line)), " "))
      if (!w.empty()) words.push_back(w);
    if (words.size() == 3 && strings::StartsWith(words[0], "jdk.")) jdk[words[0]] = std::stoull(words[1]);
  }
  const EventCounts& c = summary().counts;
  const std::pair<const char*, uint64_t> kCounts[] = {
      {"jdk.ExecutionSample", c.execution_samples},
      {"jdk.NativeMethodSample", c.native_samples},
      {"jdk.JavaMonitorEnter", c.monitor_enters},
      {"jdk.JavaMonitorWait", c.monitor_waits},
      {"jdk.ThreadPark", c.parks},
      {"jdk.ObjectAllocationSample", c.allocation_samples},
      {"jdk.ObjectAllocationInNewTLAB", c.new_tlab_allocations},
      {"jdk.ObjectAllocationOutsideTLAB", c.outside_tlab_allocations},
      {"jdk.GarbageCollection", c.garbage_collections},
      {"jdk.GCPhasePause", c.gc_pauses},
      {"jdk.CPULoad", c.cpu_loads},
      {"jdk.ThreadCPULoad", c.thread_cpu_loads},
  };
  for (const auto& [type, ours] : kCounts) EXPECT_EQ(ours, jdk[type]) << type;

  platform::ProcessResult p = run({jdkTool("jfr"), "print", "--json", "--stack-depth", "64", "--events",
                                   "jdk.ExecutionSample", path().string()});
  ASSERT_TRUE(p.Succeeded()) << p.err;
  const nlohmann::json printed = nlohmann::json::parse(p.out);
  std::vector<std::string> theirs;
  size_t theirs_without_stack = 0;
  for (const auto& e : printed["recording"]["events"]) {
    const auto& v = e["values"];
    if (v["stackTrace"].is_null()) {
      ++theirs_without_stack;
      continue;
    }
    std::string key = v["sampledThread"]["javaName"].get<std::string>();
    for (const auto& f : v["stackTrace"]["frames"])
      key += "|" + strings::ReplaceAll(f["method"]["type"]["name"].get<std::string>(), "/", ".") + "." +
             f["method"]["name"].get<std::string>() + ":" + std::to_string(f["lineNumber"].get<int>()) + ":" +
             f["type"].get<std::string>();
    theirs.push_back(key);
  }
  ASSERT_GE(theirs.size(), 100u);
  std::multiset<std::string> ours;
  const Reading& r = reading();
  for (const ExecutionSample& s : r.events.samples) {
    if (s.native) continue;
    std::string key = r.dictionary.ThreadName(s.thread);
    const StackTrace& stack = r.dictionary.Stack(s.stack);
    for (size_t i = 0; i < stack.frames.size() && i < 64; ++i)
      key += "|" + r.dictionary.QualifiedName(stack.frames[i].method) + ":" +
             std::to_string(stack.frames[i].line) + ":" + std::string(FrameTypeName(stack.frames[i].type));
    ours.insert(key);
  }
  EXPECT_EQ(ours.size(), theirs.size() + theirs_without_stack);
  for (const std::string& key : theirs) {
    auto it = ours.find(key);
    ASSERT_NE(it, ours.end()) << key;
    ours.erase(it);
  }
  EXPECT_EQ(ours.size(), theirs_without_stack);
}

// Cut at every chunk boundary, the chunks before it read whole and nothing is reported; cut at
// random offsets, the chunks before the cut read whole and the cut chunk is reported.
TEST_F(RecordingE2eTest, CutAtChunkBoundariesAndRandomOffsets) {
  const std::string bytes = gleaner::testing::ReadFile(path());
  const std::vector<ChunkSummary>& chunks = summary().chunks;
  ASSERT_GE(chunks.size(), 2u);
  for (size_t i = 1; i <= chunks.size(); ++i) {
    uint64_t boundary = chunks[i - 1].offset + chunks[i - 1].bytes;
    auto r = readBytes(bytes.substr(0, boundary));
    ASSERT_TRUE(r->summary.ok());
    EXPECT_TRUE(r->summary->problems.empty()) << strings::Join(r->summary->problems, "\n");
    ASSERT_EQ(r->summary->chunks.size(), i);
    for (size_t k = 0; k < i; ++k) EXPECT_EQ(r->summary->chunks[k].events, chunks[k].events);
  }
  std::mt19937_64 random(27);
  for (int round = 0; round < 40; ++round) {
    uint64_t cut = 4 + random() % (bytes.size() - 4);
    size_t cut_chunk = 0;
    while (cut_chunk + 1 < chunks.size() && chunks[cut_chunk + 1].offset <= cut) ++cut_chunk;
    if (cut == chunks[cut_chunk].offset) continue;  // a boundary: tested above
    auto r = readBytes(bytes.substr(0, cut));
    ASSERT_TRUE(r->summary.ok()) << cut;
    const ReadSummary& s = *r->summary;
    ASSERT_GE(s.chunks.size(), cut_chunk) << cut;
    for (size_t k = 0; k < cut_chunk; ++k) {
      EXPECT_TRUE(s.chunks[k].whole) << cut;
      EXPECT_EQ(s.chunks[k].events, chunks[k].events) << cut;
    }
    ASSERT_FALSE(s.problems.empty()) << cut;
    EXPECT_TRUE(strings::Contains(s.problems.back(), "offset " + std::to_string(chunks[cut_chunk].offset)))
        << cut << ": " << s.problems.back();
    EXPECT_LE(r->events.Total(), reading().events.Total());
  }
}

// A JVM killed while recording leaves its chunk unfinished in the repository: what it flushed
// reads.
TEST(RecordingKilledJvmTest, UnfinishedChunkStillReads) {
  gleaner::testing::TempDir dir;
  fs::create_directories(dir.path() / "home");
  const fs::path repository = dir.path() / "repository";
  gleaner::testing::SampleRuntime rt(
      dir.path() / "home",
      {"-Dsample.busy=true", "-XX:-UsePerfData", "-XX:StartFlightRecording=settings=profile",
       "-XX:FlightRecorderOptions=repository=" + repository.string()});
  ASSERT_TRUE(rt.Start()) << rt.error();
  auto chunkFiles = [&] {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(repository, ec))
      if (e.path().extension() == ".jfr") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
  };
  ASSERT_TRUE(gleaner::testing::WaitFor(
      [&] {
        std::vector<fs::path> files = chunkFiles();
        if (files.empty()) return false;
        auto r = readFile(files.back());
        return r->summary.ok() && r->summary->counts.execution_samples >= 20;
      },
      std::chrono::seconds(90), std::chrono::milliseconds(500)));
  ASSERT_EQ(::kill(rt.pid(), SIGKILL), 0);
  rt.Stop();

  std::vector<fs::path> files = chunkFiles();
  ASSERT_FALSE(files.empty());
  auto r = readFile(files.back());
  ASSERT_TRUE(r->summary.ok()) << r->summary.status().message();
  ASSERT_FALSE(r->summary->chunks.empty());
  EXPECT_FALSE(r->summary->chunks.back().finished);
  EXPECT_GE(r->summary->counts.execution_samples, 20u);
  EXPECT_FALSE(r->events.samples.empty());
  EXPECT_FALSE(r->dictionary.Stack(r->events.samples[0].stack).frames.empty());
}

}  // namespace
}  // namespace gleaner::jfr
