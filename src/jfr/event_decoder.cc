/*
 * Builds, from one chunk's metadata, a decoding plan for each known event type it names, then
 * turns each event's payload into an EventVisitor call. The constructor looks each type up by
 * name, has RecordPlan map the wanted fields to slots, and indexes the plans by type id. Find
 * picks a plan, Decode fills the shared slots_ through it, and emit reads them back, turning ticks
 * into nanoseconds and pool keys into Dictionary numbers through small caches. Decode calls must
 * follow file order, because a compressed start time depends on the last full one seen.
 */
#include "jfr/event_decoder.h"

#include <limits>
#include <string_view>

namespace gleaner::jfr {
namespace {

// Slots of the event fields taken.
enum : int {
  // Indices into the slot arrays (integers, and reals for the loads). A kind that does not request
  // a slot leaves it unset, and emit then reads 0 or kUnknown for it.
  kStart,
  kDuration,
  kThread,
  kStack,
  kClass,
  kOtherThread,
  kAddress,
  kBytes,
  kObjectBytes,
  kGcId,
  kSumOfPauses,
  kLongestPause,
  kLoad0,
  kLoad1,
  kLoad2,
};
// Text slots.
enum : int { kName, kCause };

// Type names carried by the key requests, one for each kind of pool entry emit resolves a key to:
// threads, stacks and classes.
constexpr std::string_view kThreadType = "java.lang.Thread";
constexpr std::string_view kStackType = "jdk.types.StackTrace";
constexpr std::string_view kClassType = "java.lang.Class";

// Requests shared by many kinds. Each gives the field's name, how its value is read and the slot
// it lands in.
const SlotRequest kStartTime{"startTime", SlotKind::kInteger, kStart};
const SlotRequest kSpan{"duration", SlotKind::kInteger, kDuration};
const SlotRequest kEventThread{"eventThread", SlotKind::kKey, kThread, kThreadType};
const SlotRequest kStackTrace{"stackTrace", SlotKind::kKey, kStack, kStackType};

// Type ids below this index plan_by_small_id_ directly, and larger ones go to a hash map. The
// vector therefore never grows past 65536 entries, however large an id the metadata declares.
constexpr int kSmallIds = 1 << 16;

// Saturates, because casting a double outside int64's range is undefined. The bounds sit just
// inside ±2^63 (about 9.223e18), so each value that reaches the cast fits: 1e19 gives INT64_MAX
// and -1e19 gives INT64_MIN.
int64_t clampToInt64(double v) {
  // The negated test is also true for NaN, which v != v then tells apart.
  if (!(v > -9.2e18)) return v != v ? 0 : INT64_MIN;  // NaN gives 0
  if (v >= 9.2e18) return INT64_MAX;
  return static_cast<int64_t>(v);
}

// A load read as a double (a layout may say so) kept as a float; values beyond a float's range
// become infinite rather than undefined.
float toFloat(double v) {
  if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

}  // namespace

EventDecoder::EventDecoder(const Metadata& metadata, const ChunkHeader& header, ConstantPools& pools,
                           Dictionary& dictionary, EventVisitor& visitor, EventCounts& counts)
    : header_(header),
      pools_(pools),
      dictionary_(dictionary),
      visitor_(visitor),
      counts_(counts),
      nanos_per_tick_(1e9 / static_cast<double>(header.ticks_per_second)) {
  const SlotRequest sampled_thread{"sampledThread", SlotKind::kKey, kThread, kThreadType};
  const SlotRequest object_class{"objectClass", SlotKind::kKey, kClass, kClassType};
  const SlotRequest address{"address", SlotKind::kInteger, kAddress};
  const SlotRequest gc_id{"gcId", SlotKind::kInteger, kGcId};
  // Each entry gives the event type's name, the Kind emit switches on, and the fields taken. The
  // monitor events name their other thread differently (previousOwner, notifier) but both put it
  // in kOtherThread.
  const std::pair<std::string_view, std::pair<Kind, std::vector<SlotRequest>>> kinds[] = {
      {"jdk.ExecutionSample", {Kind::kExecutionSample, {kStartTime, sampled_thread, kStackTrace}}},
      {"jdk.NativeMethodSample", {Kind::kNativeSample, {kStartTime, sampled_thread, kStackTrace}}},
      {"jdk.JavaMonitorEnter",
       {Kind::kMonitorEnter,
        {kStartTime,
         kSpan,
         kEventThread,
         kStackTrace,
         {"monitorClass", SlotKind::kKey, kClass, kClassType},
         {"previousOwner", SlotKind::kKey, kOtherThread, kThreadType},
         address}}},
      {"jdk.JavaMonitorWait",
       {Kind::kMonitorWait,
        {kStartTime,
         kSpan,
         kEventThread,
         kStackTrace,
         {"monitorClass", SlotKind::kKey, kClass, kClassType},
         {"notifier", SlotKind::kKey, kOtherThread, kThreadType},
         address}}},
      {"jdk.ThreadPark",
       {Kind::kPark,
        {kStartTime,
         kSpan,
         kEventThread,
         kStackTrace,
         {"parkedClass", SlotKind::kKey, kClass, kClassType},
         address}}},
      {"jdk.ObjectAllocationSample",
       {Kind::kAllocationSample,
        {kStartTime, kEventThread, kStackTrace, object_class, {"weight", SlotKind::kInteger, kBytes}}}},
      {"jdk.ObjectAllocationInNewTLAB",
       {Kind::kNewTlab,
        {kStartTime,
         kEventThread,
         kStackTrace,
         object_class,
         {"allocationSize", SlotKind::kInteger, kObjectBytes},
         {"tlabSize", SlotKind::kInteger, kBytes}}}},
      {"jdk.ObjectAllocationOutsideTLAB",
       {Kind::kOutsideTlab,
        {kStartTime,
         kEventThread,
         kStackTrace,
         object_class,
         {"allocationSize", SlotKind::kInteger, kObjectBytes}}}},
      {"jdk.GarbageCollection",
       {Kind::kGarbageCollection,
        {kStartTime,
         kSpan,
         gc_id,
         {"name", SlotKind::kText, kName},
         {"cause", SlotKind::kText, kCause},
         {"sumOfPauses", SlotKind::kInteger, kSumOfPauses},
         {"longestPause", SlotKind::kInteger, kLongestPause}}}},
      {"jdk.GCPhasePause", {Kind::kGcPause, {kStartTime, kSpan, gc_id, {"name", SlotKind::kText, kName}}}},
      {"jdk.CPULoad",
       {Kind::kCpuLoad,
        {kStartTime,
         {"jvmUser", SlotKind::kReal, kLoad0},
         {"jvmSystem", SlotKind::kReal, kLoad1},
         {"machineTotal", SlotKind::kReal, kLoad2}}}},
      {"jdk.ThreadCPULoad",
       {Kind::kThreadCpuLoad,
        {kStartTime, kEventThread, {"user", SlotKind::kReal, kLoad0}, {"system", SlotKind::kReal, kLoad1}}}},
  };
  // A type the metadata lacks, or whose fields RecordPlan cannot map, gets no plan, so Find
  // returns null for its id.
  for (const auto& [name, kind_and_requests] : kinds) {
    uint32_t type = metadata.IndexOfName(name);
    if (type == kNoType) continue;
    RecordPlan plan(metadata, type, kind_and_requests.second);
    if (!plan.Valid()) continue;
    uint64_t id = metadata.TypeAt(type).id;
    auto index = static_cast<int16_t>(plans_.size());
    plans_.push_back(Plan{kind_and_requests.first, std::move(plan)});
    if (id < kSmallIds) {
      // Gaps are filled with -1, which Find reads as no plan. A plan for id 101 alone grows the
      // vector to 102 entries.
      if (plan_by_small_id_.size() <= id) plan_by_small_id_.resize(id + 1, -1);
      plan_by_small_id_[id] = index;
    } else {
      plan_by_large_id_[id] = index;
    }
  }
}

int64_t EventDecoder::TimeNanos(uint64_t ticks) const {
  // Unsigned subtraction: a tick before the chunk start wraps around, and the int64 cast below
  // reads it back as negative, giving a time before start_nanos. At 1,000,000 ticks per second,
  // ticks = start_ticks + 5 gives 5 × 1000 = 5000 ns past start_nanos.
  uint64_t since_start = ticks - static_cast<uint64_t>(header_.start_ticks);
  // The usual clock on Linux counts nanoseconds; others are scaled. Sums wrap rather than overflow
  // (broken input gives wrong times, never undefined behaviour).
  uint64_t nanos = header_.ticks_per_second == 1'000'000'000
                       ? since_start
                       : static_cast<uint64_t>(clampToInt64(
                             static_cast<double>(static_cast<int64_t>(since_start)) * nanos_per_tick_));
  return static_cast<int64_t>(static_cast<uint64_t>(header_.start_nanos) + nanos);
}

int64_t EventDecoder::SpanNanos(uint64_t ticks) const {
  // At a 1 GHz clock, ticks already are nanoseconds. This skips the double, which loses precision
  // above 2^53.
  if (header_.ticks_per_second == 1'000'000'000) return static_cast<int64_t>(ticks);
  return clampToInt64(static_cast<double>(static_cast<int64_t>(ticks)) * nanos_per_tick_);
}

// Find calls this only for ids past the vector's end. A small id that far has no plan, since every
// small id with a plan is in the vector.
const EventDecoder::Plan* EventDecoder::findLarge(uint64_t type_id) const {
  if (type_id < kSmallIds) return nullptr;
  auto it = plan_by_large_id_.find(type_id);
  return it == plan_by_large_id_.end() ? nullptr : &plans_[it->second];
}

bool EventDecoder::Decode(const Plan& plan, ByteCursor payload) {
  // On failure the visitor is not called and ticks_base_ is left unchanged, because startTicks
  // runs only from emit.
  if (!plan.fields.Decode(payload, slots_, 0)) {
    ++counts_.malformed;
    return false;
  }
  emit(plan.kind, slots_);
  return true;
}

template <typename Resolve>
uint32_t EventDecoder::cached(KeyCache& cache, uint64_t key, Resolve resolve) {
  // Direct-mapped: keys 300 and 44 share entry 44 and evict each other. An id of kUnknown counts
  // as empty, so a fresh entry never answers for key 0. It also means a key that resolves to
  // kUnknown is resolved again each time it appears.
  KeyCache::Entry& e = cache.entries[key % KeyCache::kSize];
  if (e.id == kUnknown || e.key != key) e = {key, resolve(key)};
  return e.id;
}

uint64_t EventDecoder::startTicks(const Slots& slots) {
  uint64_t ticks = slots.integers[kStart];
  if (!header_.CompressedTicks()) return ticks;
  // Newer JDKs write a full start time now and then and differences from it in between.
  if (static_cast<int64_t>(ticks) > header_.start_ticks) {
    ticks_base_ = ticks;
    return ticks;
  }
  return ticks + ticks_base_;
}

void EventDecoder::emit(Kind kind, const Slots& slots) {
  // An absent field reads as 0, kUnknown, an empty view or 0.0f. So a kind without a field, such
  // as a sample without kDuration, still builds its event.
  auto integer = [&](int slot) { return slots.Has(slot) ? slots.integers[slot] : 0; };
  auto thread = [&](int slot) {
    return slots.Has(slot) ? cached(thread_cache_, slots.integers[slot],
                                    [&](uint64_t key) { return pools_.Thread(key, dictionary_); })
                           : kUnknown;
  };
  auto stack = [&] {
    return slots.Has(kStack) ? cached(stack_cache_, slots.integers[kStack],
                                      [&](uint64_t key) { return pools_.Stack(key, dictionary_); })
                             : kUnknown;
  };
  auto klass = [&] {
    return slots.Has(kClass) ? cached(class_cache_, slots.integers[kClass],
                                      [&](uint64_t key) { return pools_.Class(key, dictionary_); })
                             : kUnknown;
  };
  auto text = [&](int slot) {
    return slots.HasText(slot) ? pools_.Text(slots.texts[slot]) : std::string_view();
  };
  auto real = [&](int slot) { return slots.Has(slot) ? toFloat(slots.reals[slot]) : 0.0f; };
  // Runs for every kind, so the compressed-ticks base follows each full start time in file order.
  int64_t start = TimeNanos(startTicks(slots));
  int64_t duration = SpanNanos(integer(kDuration));

  switch (kind) {
    case Kind::kExecutionSample:
    case Kind::kNativeSample: {
      bool native = kind == Kind::kNativeSample;
      ++(native ? counts_.native_samples : counts_.execution_samples);
      visitor_.OnExecutionSample(ExecutionSample{start, thread(kThread), stack(), native});
      return;
    }
    case Kind::kMonitorEnter:
    case Kind::kMonitorWait:
    case Kind::kPark: {
      LockKind lock = kind == Kind::kMonitorEnter  ? LockKind::kMonitorEnter
                      : kind == Kind::kMonitorWait ? LockKind::kMonitorWait
                                                   : LockKind::kPark;
      ++(lock == LockKind::kMonitorEnter  ? counts_.monitor_enters
         : lock == LockKind::kMonitorWait ? counts_.monitor_waits
                                          : counts_.parks);
      // Park requests no kOtherThread, so its other_thread comes out kUnknown.
      visitor_.OnLock(LockEvent{lock, start, duration, thread(kThread), stack(), klass(),
                                thread(kOtherThread), integer(kAddress)});
      return;
    }
    case Kind::kAllocationSample:
    case Kind::kNewTlab:
    case Kind::kOutsideTlab: {
      AllocationKind allocation = kind == Kind::kAllocationSample ? AllocationKind::kSample
                                  : kind == Kind::kNewTlab        ? AllocationKind::kInNewTlab
                                                                  : AllocationKind::kOutsideTlab;
      ++(allocation == AllocationKind::kSample      ? counts_.allocation_samples
         : allocation == AllocationKind::kInNewTlab ? counts_.new_tlab_allocations
                                                    : counts_.outside_tlab_allocations);
      // An outside-TLAB event takes only allocationSize, so its bytes repeat object_bytes. A
      // sample has no kObjectBytes, so its object_bytes is 0 and its bytes are the weight. A
      // new-TLAB event keeps both values: bytes is the TLAB size and object_bytes is the object's
      // size.
      auto object_bytes = static_cast<int64_t>(integer(kObjectBytes));
      int64_t bytes =
          allocation == AllocationKind::kOutsideTlab ? object_bytes : static_cast<int64_t>(integer(kBytes));
      visitor_.OnAllocation(
          AllocationEvent{allocation, start, thread(kThread), stack(), klass(), bytes, object_bytes});
      return;
    }
    case Kind::kGarbageCollection: {
      ++counts_.garbage_collections;
      visitor_.OnGarbageCollection(
          GarbageCollection{start, duration, static_cast<uint32_t>(integer(kGcId)), text(kName), text(kCause),
                            SpanNanos(integer(kSumOfPauses)), SpanNanos(integer(kLongestPause))});
      return;
    }
    case Kind::kGcPause:
      ++counts_.gc_pauses;
      visitor_.OnGcPause(GcPause{start, duration, static_cast<uint32_t>(integer(kGcId)), text(kName)});
      return;
    case Kind::kCpuLoad:
      ++counts_.cpu_loads;
      visitor_.OnCpuLoad(CpuLoad{start, real(kLoad0), real(kLoad1), real(kLoad2)});
      return;
    case Kind::kThreadCpuLoad:
      ++counts_.thread_cpu_loads;
      visitor_.OnThreadCpuLoad(ThreadCpuLoad{start, thread(kThread), real(kLoad0), real(kLoad1)});
      return;
  }
}

}  // namespace gleaner::jfr
