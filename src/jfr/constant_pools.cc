/*
 * Reads a chunk's checkpoint events into raw per-type tables keyed by pool key, and turns those
 * entries into Dictionary numbers only when an event asks for them. The constructor finds the type
 * indexes and builds one RecordPlan per entry kind it keeps. AddCheckpoint walks the pools of one
 * event, and readPool hands each entry to a reader chosen by its type; that reader decodes through
 * the plan into the shared slots_ and stores texts as TextRefs and references as keys. Thread,
 * Stack and Class look in this chunk first, then in the fallback, intern on first use and cache
 * the number in the entry. A reference that finds nothing bumps a counter instead of failing.
 */
#include "jfr/constant_pools.h"

#include <algorithm>

#include "jfr/string_value.h"
#include "jfr/values.h"

namespace gleaner::jfr {
namespace {

// Pool types that hold one text each, and the field that holds it.
constexpr std::pair<std::string_view, std::string_view> kTextTypes[] = {
    {"jdk.types.Symbol", "string"},
    {"jdk.types.FrameType", "description"},
    {"jdk.types.GCName", "name"},
    {"jdk.types.GCCause", "cause"},
};

// text() follows at most three pool-to-pool hops; a fourth pooled reference, as in a cycle, yields
// "" instead of recursing on.
constexpr int kMaxTextDepth = 3;

// Turns slash-separated internal names into dotted ones, for example "java/util" into "java.util";
// used for package names.
std::string dotted(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '/') c = '.';
  return out;
}

}  // namespace

// The slot numbers listed in each plan are the ones the entry readers below read back, so the two
// must change together; for example, a thread's osName is text slot 0 and its javaThreadId is
// integer slot 1.
ConstantPools::ConstantPools(const Metadata& metadata, bool compressed_integers)
    : metadata_(metadata), compressed_(compressed_integers) {
  thread_type_ = metadata.IndexOfName("java.lang.Thread");
  class_type_ = metadata.IndexOfName("java.lang.Class");
  package_type_ = metadata.IndexOfName("jdk.types.Package");
  method_type_ = metadata.IndexOfName("jdk.types.Method");
  stack_type_ = metadata.IndexOfName("jdk.types.StackTrace");
  frame_type_ = metadata.IndexOfName("jdk.types.StackFrame");
  string_type_ = metadata.IndexOfName("java.lang.String");
  thread_plan_ = RecordPlan(metadata, thread_type_,
                            {{"osName", SlotKind::kText, 0},
                             {"javaName", SlotKind::kText, 1},
                             {"osThreadId", SlotKind::kInteger, 0},
                             {"javaThreadId", SlotKind::kInteger, 1}});
  class_plan_ = RecordPlan(metadata, class_type_,
                           {{"name", SlotKind::kText, 0},
                            {"package", SlotKind::kKey, 0, "jdk.types.Package"},
                            {"hidden", SlotKind::kInteger, 1}});
  package_plan_ = RecordPlan(metadata, package_type_, {{"name", SlotKind::kText, 0}});
  method_plan_ = RecordPlan(metadata, method_type_,
                            {{"type", SlotKind::kKey, 0, "java.lang.Class"},
                             {"name", SlotKind::kText, 0},
                             {"descriptor", SlotKind::kText, 1},
                             {"hidden", SlotKind::kInteger, 1}});
  frame_plan_ = RecordPlan(metadata, frame_type_,
                           {{"method", SlotKind::kKey, 0, "jdk.types.Method"},
                            {"lineNumber", SlotKind::kInteger, 1},
                            {"bytecodeIndex", SlotKind::kInteger, 2},
                            {"type", SlotKind::kText, 0}});
  // A text type only gets a plan when the plan is Valid(); otherwise readPool treats it like any
  // unknown type and skips its entries.
  for (const auto& [type_name, field] : kTextTypes) {
    uint32_t type = metadata.IndexOfName(type_name);
    RecordPlan plan(metadata, type, {{field, SlotKind::kText, 0}});
    if (plan.Valid()) text_plans_.emplace(type, std::move(plan));
  }
}

// The event header fields are read and dropped. Only the event type is checked, and only when that
// read did not fail; failed reads are caught once, after the pool count.
Status ConstantPools::AddCheckpoint(std::string_view event) {
  ByteCursor in(event, compressed_);
  in.ReadInt();  // size
  if (uint64_t type = in.ReadLong(); type != 1 && !in.Failed())
    return Status::Errorf("an event of type {} where a checkpoint (type 1) belongs", type);
  in.ReadLong();  // start time
  in.ReadLong();  // duration
  in.ReadLong();  // delta to the next checkpoint, followed by the chunk reader
  // The checkpoint-kind field is read as a varint when integers are compressed and as a single
  // byte otherwise.
  if (compressed_) {
    in.ReadInt();  // the kind of checkpoint (a flush, the chunk header, ...)
  } else {
    in.ReadByte();
  }
  uint32_t pools = in.ReadInt();
  if (in.Failed()) return Status::Error("cut short");
  // Each pool needs at least a type id and a count, so at least two bytes. With 100 bytes left, at
  // most 50 pools can be real, and a larger count is rejected before any loop.
  if (pools > in.Remaining() / 2) return Status::Errorf("{} pools in {} bytes", pools, in.Remaining());
  for (uint32_t p = 0; p < pools; ++p) {
    uint64_t type_id = in.ReadLong();
    uint32_t count = in.ReadInt();
    if (in.Failed()) return Status::Error("cut short");
    uint32_t type = metadata_.IndexOfId(type_id);
    if (type == kNoType) return Status::Errorf("pool of undeclared type {}", type_id);
    const Type& t = metadata_.TypeAt(type);
    if (!t.readable) return Status::Errorf("pool of {}, a type that cannot be read", t.name);
    // Every entry is a key (a byte at least) and a value.
    if (count > in.Remaining() / (1 + static_cast<uint64_t>(t.min_bytes)))
      return Status::Errorf("{} entries of {} in {} bytes", count, t.name, in.Remaining());
    // A bad entry ends the whole event, not just this pool.
    if (!readPool(in, type, count)) return Status::Errorf("an entry of {} is malformed or cut short", t.name);
  }
  return Status::Ok();
}

bool ConstantPools::readPool(ByteCursor& in, uint32_t type, uint32_t count) {
  // Room for the entries at once, up to a bound (the count is checked against the bytes, but a
  // table sized by it alone could still be large).
  size_t room = std::min<size_t>(count, size_t{1} << 16);
  // Only the key indexes of these four pools are sized ahead; packages and text pools grow as
  // entries arrive.
  if (type == thread_type_) threads_.index.Reserve(room);
  if (type == class_type_) classes_.index.Reserve(room);
  if (type == method_type_) methods_.index.Reserve(room);
  if (type == stack_type_) stacks_.index.Reserve(room);
  for (uint32_t i = 0; i < count; ++i) {
    // The key is read before the dispatch, so every branch, the skipping one included, starts at
    // the value.
    uint64_t key = in.ReadLong();
    bool ok;
    if (type == thread_type_) {
      ok = readThread(in, key);
    } else if (type == class_type_) {
      ok = readClass(in, key);
    } else if (type == package_type_) {
      ok = readPackage(in, key);
    } else if (type == method_type_) {
      ok = readMethod(in, key);
    } else if (type == stack_type_) {
      ok = readStackTrace(in, key);
    } else if (type == string_type_ || text_plans_.count(type) != 0) {
      ok = readText(in, type, key);
    } else {
      // Entries of types this reader does not keep are read past by their layout, so that the next
      // key starts in the right place; their values are dropped.
      ok = SkipStruct(in, metadata_, type, 0);
    }
    // The cursor is checked as well, because a reader can return true after a read has failed.
    if (!ok || in.Failed()) return false;
  }
  return true;
}

// slots_ is scratch shared by every reader, so texts are moved out right after decoding. An id
// field that is absent is stored as 0, whatever its integer slot holds.
bool ConstantPools::readThread(ByteCursor& in, uint64_t key) {
  if (!thread_plan_.Decode(in, slots_, 0) || !thread_plan_.Finish(in, 0)) return false;
  ThreadEntry& e = threads_.Add(key);
  if (slots_.HasText(0)) e.os_name = std::move(slots_.texts[0]);
  if (slots_.HasText(1)) e.java_name = std::move(slots_.texts[1]);
  e.os_id = static_cast<int64_t>(slots_.integers[0]);
  e.java_id = static_cast<int64_t>(slots_.integers[1]);
  if (!slots_.Has(0)) e.os_id = 0;
  if (!slots_.Has(1)) e.java_id = 0;
  return true;
}

// The package stays a key and is looked up only when the class is interned. has_package records
// whether the field was present at all.
bool ConstantPools::readClass(ByteCursor& in, uint64_t key) {
  if (!class_plan_.Decode(in, slots_, 0) || !class_plan_.Finish(in, 0)) return false;
  ClassEntry& e = classes_.Add(key);
  if (slots_.HasText(0)) e.name = std::move(slots_.texts[0]);
  e.has_package = slots_.Has(0);
  e.package_key = slots_.integers[0];
  e.hidden = slots_.Has(1) && slots_.integers[1] != 0;
  return true;
}

bool ConstantPools::readPackage(ByteCursor& in, uint64_t key) {
  if (!package_plan_.Decode(in, slots_, 0) || !package_plan_.Finish(in, 0)) return false;
  TextRef& name = packages_.Add(key);
  if (slots_.HasText(0)) name = std::move(slots_.texts[0]);
  return true;
}

bool ConstantPools::readMethod(ByteCursor& in, uint64_t key) {
  if (!method_plan_.Decode(in, slots_, 0) || !method_plan_.Finish(in, 0)) return false;
  MethodEntry& e = methods_.Add(key);
  // UINT64_MAX marks a method with no class. Class() then finds no entry, counts the key as
  // unresolved because it is not 0, and gives kUnknown.
  e.class_key = slots_.Has(0) ? slots_.integers[0] : UINT64_MAX;
  if (slots_.HasText(0)) e.name = std::move(slots_.texts[0]);
  if (slots_.HasText(1)) e.descriptor = std::move(slots_.texts[1]);
  e.hidden = slots_.Has(1) && slots_.integers[1] != 0;
  return true;
}

// The fields are walked in their declared order instead of through a plan, because frames go into
// the shared frames_ vector and the entry keeps only its range. A frames field that does not match
// the StackFrame plan is skipped, which leaves a stack with no frames.
bool ConstantPools::readStackTrace(ByteCursor& in, uint64_t key) {
  const Type& t = metadata_.TypeAt(stack_type_);
  StackEntry e;
  e.first_frame = frames_.size();
  for (const Field& f : t.fields) {
    if (f.name == "truncated" && !f.array && IsInteger(f.encoding)) {
      e.truncated = ReadInteger(in, f.encoding) != 0;
    } else if (f.name == "frames" && f.array && f.encoding == Encoding::kStruct && frame_plan_.Valid() &&
               f.type == frame_plan_.TypeIndex()) {
      uint32_t count = 0;
      if (!ReadArrayCount(in, metadata_, f, &count)) return false;
      for (uint32_t i = 0; i < count; ++i) {
        if (!frame_plan_.Decode(in, slots_, 1) || !frame_plan_.Finish(in, 1)) return false;
        RawFrame& frame = frames_.emplace_back();
        frame.method_key = slots_.Has(0) ? slots_.integers[0] : UINT64_MAX;
        // An absent line number or bytecode index becomes -1.
        frame.line = slots_.Has(1) ? static_cast<int32_t>(slots_.integers[1]) : -1;
        frame.bytecode_index = slots_.Has(2) ? static_cast<int32_t>(slots_.integers[2]) : -1;
        // A frame type is stored in one of three ways. When absent, it is an inline kUnknown.
        // Inline text is parsed now and kept with the high bit set. A pool reference keeps its key
        // with that bit cleared, and its pool is noted in frame_type_pool_; the last pool seen
        // serves all frames.
        if (!slots_.HasText(0)) {
          frame.type_key = kInlineFrameType | static_cast<uint64_t>(FrameType::kUnknown);
        } else if (slots_.texts[0].pool_type == kNoType) {
          frame.type_key = kInlineFrameType | static_cast<uint64_t>(ParseFrameType(slots_.texts[0].text));
        } else {
          frame.type_key = slots_.texts[0].key & ~kInlineFrameType;
          frame_type_pool_ = slots_.texts[0].pool_type;
        }
      }
    } else if (!SkipField(in, metadata_, f, 0)) {
      return false;
    }
    if (in.Failed()) return false;
  }
  // If frames_ held 10 frames before this entry and it appended 4, first_frame is 10 and
  // frame_count is 4.
  e.frame_count = static_cast<uint32_t>(frames_.size() - e.first_frame);
  stacks_.Add(key) = e;
  return true;
}

// A string value may itself name another pool entry; it is kept as a reference, which text()
// follows later. The index maps the key to the position in texts.
bool ConstantPools::readText(ByteCursor& in, uint32_t type, uint64_t key) {
  TextPool& pool = texts_[type];
  TextRef ref;
  if (type == string_type_) {
    StringValue value;
    if (!ReadStringValue(in, &value)) return false;
    if (value.kind == StringValue::Kind::kPooled) {
      ref.pool_type = string_type_;
      ref.key = value.pool_key;
    } else {
      ref.text = std::move(value.text);
    }
  } else {
    const RecordPlan& plan = text_plans_.at(type);
    if (!plan.Decode(in, slots_, 0) || !plan.Finish(in, 0)) return false;
    if (slots_.HasText(0)) ref = std::move(slots_.texts[0]);
  }
  pool.index.Put(key, static_cast<uint32_t>(pool.texts.size()));
  pool.texts.push_back(std::move(ref));
  return true;
}

std::string_view ConstantPools::Text(const TextRef& ref) { return text(ref, 0); }

// A TextRef with no pool returns its own text. A missing pool or key counts as unresolved and
// gives "".
std::string_view ConstantPools::text(const TextRef& ref, int depth) {
  if (ref.pool_type == kNoType) return ref.text;
  if (depth >= kMaxTextDepth) return {};
  auto pool = texts_.find(ref.pool_type);
  uint32_t i = pool == texts_.end() ? KeyIndex::kMissing : pool->second.index.Find(ref.key);
  if (i == KeyIndex::kMissing) {
    ++unresolved_;
    return {};
  }
  return text(pool->second.texts[i], depth + 1);
}

// The fallback gets only its own lookup, not its own fallback, so a reference reaches at most one
// chunk back. A number interned there is cached in the fallback's entry.
template <typename Own>
uint32_t ConstantPools::withFallback(uint64_t key, Own own) {
  uint32_t id = own(*this);
  if (id == kNotResolved && fallback_ != nullptr) id = own(*fallback_);
  if (id != kNotResolved) return id;
  if (key != 0) ++unresolved_;
  return kUnknown;
}

ThreadId ConstantPools::Thread(uint64_t key, Dictionary& dictionary) {
  return withFallback(key, [&](ConstantPools& p) { return p.ownThread(key, dictionary); });
}

StackId ConstantPools::Stack(uint64_t key, Dictionary& dictionary) {
  return withFallback(key, [&](ConstantPools& p) { return p.ownStack(key, dictionary); });
}

ClassId ConstantPools::Class(uint64_t key, Dictionary& dictionary) {
  return withFallback(key, [&](ConstantPools& p) { return p.ownClass(key, dictionary); });
}

// The names are read through Text when the thread is first interned; later calls return the cached
// number.
ThreadId ConstantPools::ownThread(uint64_t key, Dictionary& dictionary) {
  ThreadEntry* e = threads_.Find(key);
  if (e == nullptr) return kNotResolved;
  if (e->id == kNotResolved)
    e->id = dictionary.InternThread(
        ThreadInfo{std::string(Text(e->java_name)), std::string(Text(e->os_name)), e->java_id, e->os_id});
  return e->id;
}

// A missing package yields "" and is not counted as unresolved.
std::string ConstantPools::packageName(uint64_t key) {
  TextRef* name = packages_.Find(key);
  return name == nullptr ? std::string() : dotted(Text(*name));
}

// JavaClassName turns, for example, "[Ljava/lang/String;" into "java.lang.String[]".
ClassId ConstantPools::ownClass(uint64_t key, Dictionary& dictionary) {
  ClassEntry* e = classes_.Find(key);
  if (e == nullptr) return kNotResolved;
  if (e->id == kNotResolved) {
    ClassInfo info{JavaClassName(Text(e->name)), e->has_package ? packageName(e->package_key) : "",
                   e->hidden};
    e->id = dictionary.InternClass(std::move(info));
  }
  return e->id;
}

// Methods have no fallback lookup, but their class goes through Class() and so may come from the
// fallback chunk.
MethodId ConstantPools::method(uint64_t key, Dictionary& dictionary) {
  MethodEntry* e = methods_.Find(key);
  if (e == nullptr) {
    if (key != 0) ++unresolved_;
    return kUnknown;
  }
  if (e->id == kNotResolved) {
    ClassId type = Class(e->class_key, dictionary);
    e->id = dictionary.InternMethod(
        MethodInfo{type, std::string(Text(e->name)), std::string(Text(e->descriptor)), e->hidden});
  }
  return e->id;
}

// Inline keys carry the FrameType in their low byte. A pooled key is parsed once and cached in
// frame_types_, and its text lookup counts as unresolved when missing.
FrameType ConstantPools::frameType(uint64_t type_key) {
  if ((type_key & kInlineFrameType) != 0) return static_cast<FrameType>(type_key & 0xff);
  auto it = frame_types_.find(type_key);
  if (it != frame_types_.end()) return it->second;
  FrameType type = ParseFrameType(text(TextRef{frame_type_pool_, type_key, {}}, 0));
  frame_types_.emplace(type_key, type);
  return type;
}

// Methods and frame types are resolved only here, one Frame per raw frame in the entry's range, so
// a stack with 3 raw frames gives 3 Frames.
StackId ConstantPools::ownStack(uint64_t key, Dictionary& dictionary) {
  StackEntry* e = stacks_.Find(key);
  if (e == nullptr) return kNotResolved;
  if (e->id == kNotResolved) {
    StackTrace stack;
    stack.truncated = e->truncated;
    stack.frames.reserve(e->frame_count);
    for (size_t i = e->first_frame; i < e->first_frame + e->frame_count; ++i) {
      const RawFrame& raw = frames_[i];
      stack.frames.push_back(
          Frame{method(raw.method_key, dictionary), frameType(raw.type_key), raw.line, raw.bytecode_index});
    }
    e->id = dictionary.InternStack(std::move(stack));
  }
  return e->id;
}

// frames_ is not counted; its frames belong to stack entries.
size_t ConstantPools::EntryCount() const {
  size_t n = threads_.entries.size() + classes_.entries.size() + packages_.entries.size() +
             methods_.entries.size() + stacks_.entries.size();
  for (const auto& [type, pool] : texts_) n += pool.texts.size();
  return n;
}

}  // namespace gleaner::jfr
