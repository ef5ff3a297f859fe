// The recording reader on chunks written by the tests: what it resolves, layouts of other JDKs,
// several chunks, and broken input of every kind (each read without a fault, reported with its
// chunk's offset, the chunks before it kept).
#include "jfr/recording_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <variant>

#include "base/strings.h"
#include "jfr/chunk_writer.h"
#include "jfr/collecting_visitor.h"
#include "testing/temp_dir.h"

namespace gleaner::jfr {
namespace {

using namespace std::string_literals;
using testing::Bytes;
using testing::ChunkWriter;
using testing::CollectingVisitor;
using testing::FieldSpec;
using testing::TypeSpec;

using Value = std::variant<uint64_t, std::string, float, std::function<void(Bytes&)>>;

// Looks a type up by name in the layout with a linear search; a name the layout lacks throws, so a
// test that names a missing type stops there instead of writing under a wrong id.
const TypeSpec& spec(const std::vector<TypeSpec>& types, const std::string& name) {
  for (const TypeSpec& t : types)
    if (t.name == name) return t;
  throw std::runtime_error("no type " + name);
}

// The fields of one value of `type`, in the layout's order, from values given by field name
// (a field not given is written as zero or an empty string).
Bytes fields(const std::vector<TypeSpec>& types, const std::string& type, bool compressed,
             const std::map<std::string, Value>& values) {
  // The flag picks the integer encoding: true for the compressed JDK 17 layout, false for the
  // fixed-width integers case below.
  Bytes b(compressed);
  for (const FieldSpec& f : spec(types, type).fields) {
    auto it = values.find(f.name);
    // A field the caller left out gets a default that fits its kind: an empty inline string for a
    // non-pool String, zero for everything else. For a pool field, zero is key 0.
    Value v = it != values.end()
                  ? it->second
                  : (f.type == "java.lang.String" && !f.pool ? Value(std::string()) : Value(uint64_t{0}));
    // A function value writes its own bytes. The stack trace's frames array uses this, since it
    // needs a count followed by whole frames.
    if (auto* fn = std::get_if<std::function<void(Bytes&)>>(&v)) {
      (*fn)(b);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      b.Str(*s);
    } else if (auto* r = std::get_if<float>(&v)) {
      b.Float(*r);
    } else {
      uint64_t n = std::get<uint64_t>(v);
      // Pool references are written as longs, the same as long fields. So stackTrace 7 becomes
      // Long(7), whatever type the pool holds.
      if (f.pool || f.type == "long") {
        b.Long(n);
      } else if (f.type == "float") {
        b.Float(static_cast<float>(n));
      } else if (f.type == "boolean") {
        b.Byte(static_cast<uint8_t>(n));
      } else if (f.array) {
        b.Int(0);
      } else {
        // Any other field is written as a 32-bit int, so a number above 32 bits would be truncated
        // here.
        b.Int(static_cast<uint32_t>(n));
      }
    }
  }
  return b;
}

// The recording the tests read: a thread sampled in an inlined HashMap.put under a compiled
// SampleRuntime.burn, a monitor enter on a HashMap, a CPU load and an event of an unknown type.
class Recording {
 public:
  // writer_ is built from types_, so types_ must be declared before writer_ for it to be set up
  // first; the member order below keeps that.
  explicit Recording(std::vector<TypeSpec> types = testing::StandardTypes(), bool compressed = true)
      : types_(std::move(types)), compressed_(compressed), writer_(types_, compressed) {}

  // Encodes with this recording's own layout and integer encoding, so the bytes match what the
  // writer's metadata declares.
  Bytes F(const std::string& type, const std::map<std::string, Value>& values) const {
    return fields(types_, type, compressed_, values);
  }
  uint64_t Id(const std::string& type) const { return spec(types_, type).id; }
  ChunkWriter& Writer() { return writer_; }

  // The expectations read these start times as ticks of one microsecond after a chunk start of
  // 1'000'000 ticks. For example, 1'000'500 becomes kStartNanos + 500'000 ns.
  void AddEvents() {
    writer_.AddEvent(Id("jdk.ExecutionSample"), F("jdk.ExecutionSample", {{"startTime", uint64_t{1'000'500}},
                                                                          {"sampledThread", uint64_t{1}},
                                                                          {"stackTrace", uint64_t{7}},
                                                                          {"state", uint64_t{1}}}));
    // previousOwner 1 is the sampled thread, so other_thread resolves to "main-worker". stackTrace
    // 7 is the sample's key, so both events end up with the same StackId.
    writer_.AddEvent(Id("jdk.JavaMonitorEnter"),
                     F("jdk.JavaMonitorEnter", {{"startTime", uint64_t{1'001'000}},
                                                {"duration", uint64_t{20'000}},
                                                {"eventThread", uint64_t{2}},
                                                {"stackTrace", uint64_t{7}},
                                                {"monitorClass", uint64_t{1}},
                                                {"previousOwner", uint64_t{1}},
                                                {"address", uint64_t{0xabc}}}));
    // The loads are given as float values, so they are written with Float directly and compared
    // with EXPECT_FLOAT_EQ.
    writer_.AddEvent(Id("jdk.CPULoad"), F("jdk.CPULoad", {{"startTime", uint64_t{2'000'000}},
                                                          {"jvmUser", 0.25f},
                                                          {"jvmSystem", 0.05f},
                                                          {"machineTotal", 0.75f}}));
    // A type with no visitor call of its own: it is counted only in counts.other, and the visitor
    // never sees it.
    writer_.AddEvent(Id("test.Unknown"),
                     F("test.Unknown", {{"startTime", uint64_t{2'000'000}}, {"note", "hi"s}}));
  }

  // Symbols, classes and methods in one checkpoint, threads, frame types and the stack in another.
  void AddPools() {
    // Symbols carry their text as an inline string field, so the other pools point at them by key.
    auto sym = [&](const std::string& text) { return F("jdk.types.Symbol", {{"string", text}}); };
    // Symbol keys 1 to 7 hold the texts, and package 1 is named by symbol 4. Class 1 is HashMap in
    // package 1; class 2 is SampleRuntime with no package field, so its key is 0. Method 1's type
    // is class 1 and method 2's is class 2; these are class keys, not symbol keys.
    writer_.AddCheckpoint({
        {Id("jdk.types.Symbol"),
         {{1, sym("java/util/HashMap")},
          {2, sym("put")},
          {3, sym("(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;")},
          {4, sym("java/util")},
          {5, sym("SampleRuntime")},
          {6, sym("burn")},
          {7, sym("()V")}}},
        {Id("jdk.types.Package"), {{1, F("jdk.types.Package", {{"name", uint64_t{4}}})}}},
        {Id("java.lang.Class"),
         {{1, F("java.lang.Class", {{"name", uint64_t{1}}, {"package", uint64_t{1}}})},
          {2, F("java.lang.Class", {{"name", uint64_t{5}}})}}},
        {Id("jdk.types.Method"),
         {{1, F("jdk.types.Method",
                {{"type", uint64_t{1}}, {"name", uint64_t{2}}, {"descriptor", uint64_t{3}}})},
          {2, F("jdk.types.Method",
                {{"type", uint64_t{2}}, {"name", uint64_t{6}}, {"descriptor", uint64_t{7}}})}}},
    });
    std::function<void(Bytes&)> frames = [this](Bytes& b) {
      b.Int(2);
      b.Raw(F("jdk.types.StackFrame", {{"method", uint64_t{1}},
                                       {"lineNumber", uint64_t{42}},
                                       {"bytecodeIndex", uint64_t{3}},
                                       {"type", uint64_t{2}}})
                .str());
      b.Raw(F("jdk.types.StackFrame", {{"method", uint64_t{2}},
                                       {"lineNumber", uint64_t{10}},
                                       {"bytecodeIndex", uint64_t{0}},
                                       {"type", uint64_t{1}}})
                .str());
    };
    // Frame type keys 0 to 2 are known only by their descriptions, which the reader maps to
    // FrameType. Thread 2 has no osThreadId, so that field is written as zero.
    writer_.AddCheckpoint({
        {Id("java.lang.Thread"),
         {{1, F("java.lang.Thread", {{"osName", "worker"s},
                                     {"osThreadId", uint64_t{1234}},
                                     {"javaName", "main-worker"s},
                                     {"javaThreadId", uint64_t{7}}})},
          {2, F("java.lang.Thread",
                {{"osName", "waiter"s}, {"javaName", "waiter"s}, {"javaThreadId", uint64_t{8}}})}}},
        {Id("jdk.types.FrameType"),
         {{0, F("jdk.types.FrameType", {{"description", "Interpreted"s}})},
          {1, F("jdk.types.FrameType", {{"description", "JIT compiled"s}})},
          {2, F("jdk.types.FrameType", {{"description", "Inlined"s}})}}},
        {Id("jdk.types.ThreadState"), {{1, F("jdk.types.ThreadState", {{"name", "STATE_RUNNABLE"s}})}}},
        {Id("jdk.types.StackTrace"), {{7, F("jdk.types.StackTrace", {{"frames", frames}})}}},
    });
  }

  // Events go in before the pools, so a whole chunk's references must resolve from pools that come
  // later in it. expectStandardEvents still requires zero unresolved references.
  std::string Chunk() {
    AddEvents();
    AddPools();
    return writer_.Build();
  }

 private:
  std::vector<TypeSpec> types_;
  bool compressed_;
  ChunkWriter writer_;
};

// The summary starts as an error, so a Read whose reading never ran reports "not read" rather than
// an empty success.
struct Read {
  Dictionary dictionary;
  CollectingVisitor events;
  Result<ReadSummary> summary = Status::Error("not read");
};

// Reads from memory, with the dictionary and visitor kept together so the ids in the events can be
// looked up afterwards.
std::unique_ptr<Read> read(const std::string& bytes, const ReadOptions& options = {}) {
  auto r = std::make_unique<Read>();
  MemorySource source(bytes);
  r->summary = ReadRecording(source, r->dictionary, r->events, options);
  return r;
}

// Gives one string to print on failure, whether the read failed outright or finished with problem
// lines.
std::string problems(const Read& r) {
  return r.summary.ok() ? strings::Join(r.summary->problems, "\n") : r.summary.status().message();
}

// What every layout of the recording above must give.
void expectStandardEvents(const Read& r) {
  ASSERT_TRUE(r.summary.ok()) << r.summary.status().message();
  const ReadSummary& s = *r.summary;
  EXPECT_TRUE(s.problems.empty()) << problems(r);
  ASSERT_EQ(s.chunks.size(), 1u);
  EXPECT_TRUE(s.chunks[0].finished);
  EXPECT_TRUE(s.chunks[0].whole);
  EXPECT_EQ(s.chunks[0].events, 4u + 2u + 1u);  // with the two checkpoints and the metadata
  EXPECT_EQ(s.counts.execution_samples, 1u);
  EXPECT_EQ(s.counts.monitor_enters, 1u);
  EXPECT_EQ(s.counts.cpu_loads, 1u);
  EXPECT_EQ(s.counts.other, 1u);
  EXPECT_EQ(s.counts.malformed, 0u);
  EXPECT_EQ(s.unresolved_references, 0u);

  const Dictionary& d = r.dictionary;
  ASSERT_EQ(r.events.samples.size(), 1u);
  const ExecutionSample& sample = r.events.samples[0];
  // 1'000'500 ticks minus the 1'000'000 start leaves 500 ticks of one microsecond each, which is
  // 500'000 ns.
  EXPECT_EQ(sample.time_ns, ChunkWriter::kStartNanos + 500'000);
  EXPECT_FALSE(sample.native);
  EXPECT_EQ(d.ThreadName(sample.thread), "main-worker");
  EXPECT_EQ(d.Thread(sample.thread).os_name, "worker");
  EXPECT_EQ(d.Thread(sample.thread).os_id, 1234);
  EXPECT_EQ(d.Thread(sample.thread).java_id, 7);
  const StackTrace& stack = d.Stack(sample.stack);
  ASSERT_EQ(stack.frames.size(), 2u);
  EXPECT_FALSE(stack.truncated);
  // The slashed class symbol "java/util/HashMap" comes back dotted and joined with the method
  // name.
  EXPECT_EQ(d.QualifiedName(stack.frames[0].method), "java.util.HashMap.put");
  EXPECT_EQ(d.Method(stack.frames[0].method).descriptor,
            "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;");
  // The package comes from symbol 4, "java/util", and is given dotted.
  EXPECT_EQ(d.Class(d.Method(stack.frames[0].method).type).package, "java.util");
  EXPECT_EQ(stack.frames[0].type, FrameType::kInlined);
  EXPECT_EQ(stack.frames[0].line, 42);
  EXPECT_EQ(stack.frames[0].bytecode_index, 3);
  EXPECT_EQ(d.QualifiedName(stack.frames[1].method), "SampleRuntime.burn");
  EXPECT_EQ(stack.frames[1].type, FrameType::kJitCompiled);
  // Class 2 was written with package key 0, which has no entry, so its package is empty.
  EXPECT_EQ(d.Class(d.Method(stack.frames[1].method).type).package, "");

  ASSERT_EQ(r.events.locks.size(), 1u);
  const LockEvent& lock = r.events.locks[0];
  EXPECT_EQ(lock.kind, LockKind::kMonitorEnter);
  EXPECT_EQ(lock.start_ns, ChunkWriter::kStartNanos + 1'000'000);
  // 20'000 ticks of one microsecond each is 20'000'000 ns.
  EXPECT_EQ(lock.duration_ns, 20'000'000);
  EXPECT_EQ(d.ThreadName(lock.thread), "waiter");
  EXPECT_EQ(d.ThreadName(lock.other_thread), "main-worker");
  EXPECT_EQ(d.Class(lock.lock_class).name, "java.util.HashMap");
  EXPECT_EQ(lock.stack, sample.stack);
  EXPECT_EQ(lock.address, 0xabcu);

  ASSERT_EQ(r.events.cpu.size(), 1u);
  EXPECT_FLOAT_EQ(r.events.cpu[0].jvm_user, 0.25f);
  EXPECT_FLOAT_EQ(r.events.cpu[0].jvm_system, 0.05f);
  EXPECT_FLOAT_EQ(r.events.cpu[0].machine_total, 0.75f);
  // 2'000'000 ticks is 1'000'000 ticks after the chunk start, which is exactly one second.
  EXPECT_EQ(r.events.cpu[0].time_ns, ChunkWriter::kStartNanos + 1'000'000'000);
}

// The fields are taken by name: other JDKs' layouts (fields added, moved) and fixed-width integers
// read alike.
TEST(RecordingReaderTest, ReadsEveryLayoutByFieldNames) {
  // Moves ExecutionSample's fields around and adds two it does not use, adds a trailing boolean to
  // Thread, swaps StackFrame's first and last fields, and puts a pool field first in Class. Every
  // case must still give the standard events.
  auto reordered = testing::StandardTypes();
  for (TypeSpec& t : reordered) {
    if (t.name == "jdk.ExecutionSample") {
      t.fields = {{"startTime", "long"},
                  {"weight", "int"},
                  {"stackTrace", "jdk.types.StackTrace", true},
                  {"state", "jdk.types.ThreadState", true},
                  {"sampledThread", "java.lang.Thread", true},
                  {"comment", "java.lang.String"}};
    } else if (t.name == "java.lang.Thread") {
      t.fields.push_back({"virtual", "boolean"});
    } else if (t.name == "jdk.types.StackFrame") {
      std::swap(t.fields.front(), t.fields.back());
    } else if (t.name == "java.lang.Class") {
      t.fields.insert(t.fields.begin(), {"classLoader", "jdk.types.ThreadGroup", true});
    }
  }
  struct Case {
    const char* name;
    std::vector<TypeSpec> types;
    bool compressed;
  };
  const Case kCases[] = {
      {"JDK 17 layout", testing::StandardTypes(), true},
      {"fixed-width integers", testing::StandardTypes(), false},
      {"fields added and moved", reordered, true},
  };
  // Each case gets a fresh Recording, since AddEvents and AddPools add to the writer; SCOPED_TRACE
  // names the layout in any failure.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Recording rec(c.types, c.compressed);
    expectStandardEvents(*read(rec.Chunk()));
  }
}

// A stack, thread or class seen in several chunks keeps its number, whatever its keys there.
TEST(RecordingReaderTest, NumbersStayTheSameAcrossChunks) {
  // The two chunks are identical byte for byte, so the second starts at exactly half the total
  // size. They also use the same keys, which must map to the same numbers.
  std::string two = Recording().Chunk() + Recording().Chunk();
  auto r = read(two);
  ASSERT_TRUE(r->summary.ok());
  EXPECT_TRUE(r->summary->problems.empty()) << problems(*r);
  ASSERT_EQ(r->summary->chunks.size(), 2u);
  EXPECT_EQ(r->summary->chunks[1].offset, two.size() / 2);
  ASSERT_EQ(r->events.samples.size(), 2u);
  EXPECT_EQ(r->events.samples[0].stack, r->events.samples[1].stack);
  EXPECT_EQ(r->events.samples[0].thread, r->events.samples[1].thread);
  EXPECT_EQ(r->events.locks[0].lock_class, r->events.locks[1].lock_class);
  // No third entry is added: the second chunk's stack 7 maps onto the number the first chunk gave
  // it.
  EXPECT_EQ(r->dictionary.StackCount(), 2u);  // the unknown stack and the one read
}

// A chunk's event may name a stack trace the JVM wrote into the chunk before: it is found there,
// and only there (not two chunks back).
TEST(RecordingReaderTest, ReferencesMissingFromAChunkAreLookedUpInTheChunkBefore) {
  // A chunk with events and metadata but no checkpoints, so every reference in it has to be found
  // elsewhere.
  auto withoutPools = [] {
    Recording rec;
    rec.AddEvents();
    return rec.Writer().Build();
  };
  // The second chunk's references resolve from the first chunk. The third chunk's references would
  // need the first chunk, two back, so they stay unknown.
  auto r = read(Recording().Chunk() + withoutPools() + withoutPools());
  ASSERT_TRUE(r->summary.ok());
  ASSERT_EQ(r->events.samples.size(), 3u);
  EXPECT_EQ(r->events.samples[1].stack, r->events.samples[0].stack);
  EXPECT_EQ(r->events.samples[1].thread, r->events.samples[0].thread);
  EXPECT_EQ(r->events.locks[1].lock_class, r->events.locks[0].lock_class);
  EXPECT_EQ(r->events.samples[2].stack, kUnknown);
  EXPECT_EQ(r->events.samples[2].thread, kUnknown);
  EXPECT_EQ(r->summary->unresolved_references, 6u);  // every reference of the third chunk's events
}

// Newer JDKs may write event start times as differences from the last full one.
TEST(RecordingReaderTest, CompressedTicks) {
  Recording rec;
  // The full values are 3'000'000 and 4'000'000, which are 2 and 3 seconds after the 1'000'000
  // start. The expectations read 250 and 10 as differences from the full value before them: 250 µs
  // and 10 µs.
  for (uint64_t ticks : {uint64_t{3'000'000}, uint64_t{250}, uint64_t{4'000'000}, uint64_t{10}})
    rec.Writer().AddEvent(rec.Id("jdk.CPULoad"), rec.F("jdk.CPULoad", {{"startTime", ticks}}));
  auto r = read(rec.Writer().Build(0, /*compressed ticks=*/4));
  ASSERT_TRUE(r->summary.ok());
  ASSERT_EQ(r->events.cpu.size(), 4u) << problems(*r);
  const int64_t second = 1'000'000'000;
  EXPECT_EQ(r->events.cpu[0].time_ns, ChunkWriter::kStartNanos + 2 * second);
  EXPECT_EQ(r->events.cpu[1].time_ns, ChunkWriter::kStartNanos + 2 * second + 250'000);
  EXPECT_EQ(r->events.cpu[2].time_ns, ChunkWriter::kStartNanos + 3 * second);
  EXPECT_EQ(r->events.cpu[3].time_ns, ChunkWriter::kStartNanos + 3 * second + 10'000);
}

TEST(RecordingReaderTest, NotARecording) {
  // None of these begins with the full four-byte magic: empty, two bytes, and another format's
  // header. Each fails the whole read instead of giving a summary with problems.
  for (const std::string& bytes : {""s, "FL"s, "PK\x03\x04 not a recording"s}) {
    auto r = read(bytes);
    ASSERT_FALSE(r->summary.ok());
    EXPECT_EQ(r->summary.status().message(), "not a flight recording: it does not start with \"FLR\\0\"");
  }
}

// Broken chunks, each after a sound one: the sound one is read whole, the broken one is reported
// with its offset, and nothing reads outside the input (the sanitizer builds check that).
TEST(RecordingReaderTest, BrokenChunksAreReportedAndTheChunksBeforeThemKept) {
  // The broken part goes in before the pools, so the chunk still has its metadata and pools after
  // it.
  auto withEvent = [](const std::function<void(Recording&)>& add) {
    Recording rec;
    add(rec);
    rec.AddPools();
    return rec.Writer().Build();
  };
  // A frame count of 0x7fffffff with no frames after it.
  auto huge = [](Bytes& b) { b.Int(0x7fffffff); };
  struct Case {
    const char* name;
    std::string chunk;
    std::string problem;  // a part of the reported problem
  };
  // Reused below: 10 bytes short for "cut short", and only the first 40 bytes for "header only".
  std::string cut = Recording().Chunk();
  std::string unfinished = Recording().Chunk();
  unfinished[64] = 3;  // the writer's generation: not finished
  std::string zero_size = Recording().Chunk();
  // Clears the header's 8-byte size, so it claims 0 bytes, fewer than the header itself.
  for (int i = 8; i < 16; ++i) zero_size[i] = 0;
  std::string metadata_outside = Recording().Chunk();
  // Sets the high byte of the big-endian metadata offset, which is read from the same bytes
  // further down, so the offset lands far past the chunk.
  metadata_outside[24] = 0x7f;
  std::string no_magic = Recording().Chunk();
  // Breaks the magic of the second chunk only, so the read as a whole still succeeds and reports
  // that the bytes there are not a chunk.
  no_magic[2] = 'X';
  std::vector<TypeSpec> looped = testing::StandardTypes();
  // test.Loop has a field of its own type, so reading it has no end. test.Undeclared names a field
  // type that is never declared.
  looped.push_back({300, "test.Loop", "", {{"next", "test.Loop"}}});
  looped.push_back({301, "test.Undeclared", "", {{"value", "test.Missing"}}});
  // Adds a checkpoint with one entry, key 1, in a pool of the given type id; 999 is an id the
  // layout does not declare.
  auto loopChunk = [&](uint64_t type) {
    Recording rec(looped);
    rec.AddEvents();
    rec.Writer().AddCheckpoint({{type, {{1, Bytes().Long(1)}}}});
    rec.AddPools();
    return rec.Writer().Build();
  };
  const Case kCases[] = {
      {"pool count beyond the bytes",
       withEvent([&](Recording& rec) { rec.Writer().AddRawCheckpoint(Bytes().Int(0x7fffffff)); }),
       "2147483647 pools in 0 bytes"},
      {"entry count beyond the bytes", withEvent([&](Recording& rec) {
         // Declares one pool of Symbol entries with a huge entry count, then ends the checkpoint
         // with no entries at all.
         rec.Writer().AddRawCheckpoint(Bytes().Int(1).Long(rec.Id("jdk.types.Symbol")).Int(0x7fffffff));
       }),
       "2147483647 entries of jdk.types.Symbol in 0 bytes"},
      {"stack frames beyond the bytes", withEvent([&](Recording& rec) {
         rec.Writer().AddCheckpoint(
             {{rec.Id("jdk.types.StackTrace"), {{9, rec.F("jdk.types.StackTrace", {{"frames", huge}})}}}});
       }),
       "an entry of jdk.types.StackTrace is malformed or cut short"},
      {"string longer than its event", withEvent([&](Recording& rec) {
         // A string whose stated length of 1000 runs past the 5 bytes after it.
         rec.Writer().AddCheckpoint(
             {{rec.Id("jdk.types.Symbol"), {{9, Bytes().Byte(3).Int(1000).Raw("short")}}}});
       }),
       "an entry of jdk.types.Symbol is malformed or cut short"},
      {"type holding itself", loopChunk(300), "pool of test.Loop, a type that cannot be read"},
      {"field of an undeclared type", loopChunk(301), "pool of test.Undeclared, a type that cannot be read"},
      {"pool of an undeclared type", loopChunk(999), "pool of undeclared type 999"},
      {"event of size 0", withEvent([](Recording& rec) { rec.Writer().AddRaw(std::string("\x00\x64", 2)); }),
       "its size cannot be read"},
      {"event running past the chunk",
       withEvent([](Recording& rec) { rec.Writer().AddRaw(std::string("\xff\xff\x03\x64", 4)); }),
       "runs past the end"},
      {"event fields beyond its size", withEvent([](Recording& rec) {
         // The trailing 0x80 is a varint byte that says more follow, but the event's size ends
         // there. The event is passed over and counted, and the chunk is not dropped.
         rec.Writer().AddEvent(rec.Id("jdk.ExecutionSample"), Bytes().Long(1'000'000).Byte(0x80));
       }),
       "1 events whose fields do not fit them were passed over"},
      {"cut short", cut.substr(0, cut.size() - 10), "cut short: its header gives"},
      {"size 0 in the header", zero_size, "its header gives 0 bytes, fewer than the header itself"},
      {"metadata outside the chunk", metadata_outside, "outside the chunk; read up to offset"},
      {"no magic", no_magic, "are not a chunk"},
      {"header only", cut.substr(0, 40), "fewer than a chunk header"},
      {"still being written", unfinished + "partial",
       "still being written: the 7 bytes after its last flush"},
  };
  // Each broken chunk follows this sound one, so its offset in every problem line is sound.size().
  const std::string sound = Recording().Chunk();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = read(sound + c.chunk);
    ASSERT_TRUE(r->summary.ok()) << r->summary.status().message();
    const ReadSummary& s = *r->summary;
    ASSERT_FALSE(s.problems.empty());
    std::string all = problems(*r);
    // The problem must name the broken chunk's offset. The checks after it confirm the sound chunk
    // was read whole and resolved.
    EXPECT_TRUE(strings::Contains(all, std::to_string(sound.size()))) << all;
    EXPECT_TRUE(strings::Contains(all, c.problem)) << all;
    ASSERT_GE(s.chunks.size(), 1u);
    EXPECT_TRUE(s.chunks[0].whole);
    EXPECT_GE(r->events.samples.size(), 1u);
    EXPECT_EQ(r->dictionary.QualifiedName(r->dictionary.Stack(r->events.samples[0].stack).frames[0].method),
              "java.util.HashMap.put");
  }
}

// A chunk whose header cannot be followed is read by walking its events: those whose pools and
// metadata come before the cut are read.
TEST(RecordingReaderTest, CutChunkReadsTheEventsBeforeTheCut) {
  Recording rec;
  rec.AddPools();
  rec.AddEvents();
  // Pools come first here, so their checkpoints lie before the cut that follows.
  std::string chunk = rec.Writer().Build();
  // The writer puts the metadata last; move it right after the header, where a JDK's first flush
  // puts it.
  uint64_t metadata_offset = 0;
  // The metadata offset is the big-endian 8-byte value at bytes 24 to 31 of the header.
  for (int i = 24; i < 32; ++i) metadata_offset = metadata_offset << 8 | static_cast<uint8_t>(chunk[i]);
  std::string metadata = chunk.substr(metadata_offset);
  // The header is kept as it is, so its sizes and offsets no longer match the moved bytes. After
  // the cut, the reader cannot follow the header and has to walk the events instead.
  std::string moved = chunk.substr(0, 68) + metadata + chunk.substr(68, metadata_offset - 68);
  // Three bytes short of the end lands inside the last event added, the unknown one, so the three
  // events before it read whole.
  uint64_t cut_at = moved.size() - 3;  // inside the unknown event at the end
  auto r = read(moved.substr(0, cut_at));
  ASSERT_TRUE(r->summary.ok());
  EXPECT_EQ(r->events.samples.size(), 1u);
  EXPECT_EQ(r->events.locks.size(), 1u);
  EXPECT_EQ(r->events.cpu.size(), 1u);
  ASSERT_EQ(r->summary->chunks.size(), 1u);
  EXPECT_FALSE(r->summary->chunks[0].whole);
  EXPECT_TRUE(strings::Contains(problems(*r), "chunk at offset 0: cut short")) << problems(*r);
  EXPECT_EQ(r->dictionary.QualifiedName(r->dictionary.Stack(r->events.samples[0].stack).frames[1].method),
            "SampleRuntime.burn");
}

// Cut at every offset: never a fault; a cut at a chunk's end reads the chunks before it whole and
// reports nothing; a cut inside a chunk keeps the chunks before it and reports the one cut.
TEST(RecordingReaderTest, CutAtEveryOffset) {
  const std::string chunk = Recording().Chunk();
  const std::string two = chunk + chunk;
  for (size_t cut = 0; cut <= two.size(); ++cut) {
    auto r = read(two.substr(0, cut));
    // Fewer than four bytes cannot hold the magic, so the whole read fails.
    if (cut < 4) {
      EXPECT_FALSE(r->summary.ok()) << cut;
      continue;
    }
    ASSERT_TRUE(r->summary.ok()) << cut;
    const ReadSummary& s = *r->summary;
    // Only a cut at one chunk's end or at the end of both leaves every chunk whole, and only such
    // cuts report no problems.
    bool at_boundary = cut == chunk.size() || cut == two.size();
    EXPECT_EQ(s.problems.empty(), at_boundary) << cut << ": " << problems(*r);
    if (cut >= chunk.size()) {
      ASSERT_GE(s.chunks.size(), 1u) << cut;
      EXPECT_TRUE(s.chunks[0].whole) << cut;
      EXPECT_GE(r->events.samples.size(), 1u) << cut;
    }
    if (!at_boundary) {
      // The problem must name the chunk the cut falls in: offset 0 for the first, chunk.size() for
      // the second.
      uint64_t cut_chunk = cut < chunk.size() ? 0 : chunk.size();
      EXPECT_TRUE(strings::StartsWith(s.problems.back(), "chunk at offset " + std::to_string(cut_chunk)) ||
                  strings::StartsWith(s.problems.back(), "offset " + std::to_string(cut_chunk)))
          << cut << ": " << problems(*r);
    }
  }
}

// A file is read through a window: events land in the visitor the same whatever its size, and a
// FIFO or link is refused.
TEST(RecordingReaderTest, ReadsFilesThroughAWindow) {
  gleaner::testing::TempDir dir;
  std::string bytes = Recording().Chunk() + Recording().Chunk();
  auto path = dir.Write("rec.jfr", bytes);
  Dictionary d;
  CollectingVisitor v;
  ReadOptions small;
  // A one-byte window is raised to the reader's smallest window, which is still smaller than a
  // chunk. Both chunks must still read with no problems.
  small.window_bytes = 1;  // raised to the smallest window, smaller than a chunk
  Result<ReadSummary> s = ReadRecordingFile(path.string(), d, v, small);
  ASSERT_TRUE(s.ok()) << s.status().message();
  EXPECT_TRUE(s->problems.empty()) << strings::Join(s->problems, "\n");
  EXPECT_EQ(v.samples.size(), 2u);
  EXPECT_EQ(v.locks.size(), 2u);

  // The link points at a regular file, yet reading through it is refused, and the message says the
  // path is not a regular file.
  std::filesystem::create_symlink(path, dir.path() / "link.jfr");
  Result<ReadSummary> link = ReadRecordingFile((dir.path() / "link.jfr").string(), d, v);
  EXPECT_FALSE(link.ok());
  EXPECT_TRUE(strings::Contains(link.status().message(), "not a regular file")) << link.status().message();
}

// A chunk whose pools exceed the bound is left unread, with a line that says so.
TEST(RecordingReaderTest, PoolBound) {
  ReadOptions tight;
  // The chunk's pools take more than 100 bytes, so the whole chunk is skipped and no event reaches
  // the visitor.
  tight.max_pool_bytes = 100;
  auto r = read(Recording().Chunk(), tight);
  ASSERT_TRUE(r->summary.ok());
  EXPECT_EQ(r->events.Total(), 0u);
  EXPECT_TRUE(strings::Contains(problems(*r), "beyond the 100 allowed; its events are left unread"))
      << problems(*r);
}

}  // namespace
}  // namespace gleaner::jfr
