// Fuzzes the flight recording reader: every chunk, metadata, constant pool and event, through a
// window small enough that events cross its edges, and every name the dictionary resolves.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "jfr/recording_reader.h"

namespace {

using namespace gleaner::jfr;

// Looks at everything an event refers to, as a consumer would.
class Touch : public EventVisitor {
 public:
  explicit Touch(const Dictionary& d) : d_(d) {}
  void OnExecutionSample(const ExecutionSample& e) override {
    stack(e.stack);
    thread(e.thread);
  }
  void OnLock(const LockEvent& e) override {
    stack(e.stack);
    thread(e.thread);
    thread(e.other_thread);
    cls(e.lock_class);
  }
  void OnAllocation(const AllocationEvent& e) override {
    stack(e.stack);
    thread(e.thread);
    cls(e.object_class);
  }
  void OnGarbageCollection(const GarbageCollection& e) override { n_ += e.name.size() + e.cause.size(); }
  void OnGcPause(const GcPause& e) override { n_ += e.name.size(); }
  void OnThreadCpuLoad(const ThreadCpuLoad& e) override { thread(e.thread); }
  size_t n_ = 0;

 private:
  void stack(StackId id) {
    for (const Frame& f : d_.Stack(id).frames)
      n_ += d_.QualifiedName(f.method).size() + d_.Method(f.method).descriptor.size();
  }
  void thread(ThreadId id) { n_ += d_.ThreadName(id).size(); }
  void cls(ClassId id) { n_ += d_.Class(id).name.size() + d_.Class(id).package.size(); }
  const Dictionary& d_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  Dictionary dictionary;
  Touch touch(dictionary);
  MemorySource source(gleaner::fuzz::Text(data, size));
  ReadOptions options;
  options.window_bytes = 256;
  (void)ReadRecording(source, dictionary, touch, options);
  return 0;
}
