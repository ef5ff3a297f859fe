// ChunkWriter: writes small flight-recording chunks for the reader's tests: a metadata event
// describing the types given, checkpoint events holding constant pools, and events, with integers
// compressed or fixed-width. Values are appended raw (Long, Int, Str...), so that a test can write
// exactly the bytes it means, broken ones included. Test helper; not synchronised.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace gleaner::jfr::testing {

// Encoded values, written as the chunk's integer form says.
class Bytes {
 public:
  explicit Bytes(bool compressed = true) : compressed_(compressed) {}

  Bytes& Long(uint64_t v) {
    if (!compressed_) return Fixed(v, 8);
    for (int i = 0; i < 8; ++i) {
      if (v < 0x80) {
        out_.push_back(static_cast<char>(v));
        return *this;
      }
      out_.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& Int(uint32_t v) { return compressed_ ? Long(v) : Fixed(v, 4); }
  Bytes& Short(uint16_t v) { return compressed_ ? Long(v) : Fixed(v, 2); }
  Bytes& Byte(uint8_t v) {
    out_.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& Float(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return Fixed(bits, 4);
  }
  Bytes& Fixed(uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  // A string as UTF-8 (encoding 3).
  Bytes& Str(const std::string& s) {
    Byte(3).Int(static_cast<uint32_t>(s.size()));
    out_ += s;
    return *this;
  }
  Bytes& Raw(const std::string& s) {
    out_ += s;
    return *this;
  }

  const std::string& str() const { return out_; }
  size_t size() const { return out_.size(); }
  bool compressed() const { return compressed_; }

 private:
  bool compressed_;
  std::string out_;
};

struct FieldSpec {
  std::string name;
  std::string type;
  bool pool = false;
  bool array = false;
};

struct TypeSpec {
  uint64_t id;
  std::string name;
  std::string super_type;
  std::vector<FieldSpec> fields;
};

// The types of a chunk as the JDK 17 writes them (only those the reader uses, a few others, and
// one event type of its own: test.Unknown), with ids as given here.
inline std::vector<TypeSpec> StandardTypes() {
  const std::string event = "jdk.jfr.Event";
  return {
      {1, "boolean", "", {}},
      {2, "int", "", {}},
      {3, "long", "", {}},
      {4, "float", "", {}},
      {5, "java.lang.String", "", {}},
      {10,
       "java.lang.Thread",
       "",
       {{"osName", "java.lang.String"},
        {"osThreadId", "long"},
        {"javaName", "java.lang.String"},
        {"javaThreadId", "long"},
        {"group", "jdk.types.ThreadGroup", true}}},
      {11,
       "jdk.types.ThreadGroup",
       "",
       {{"parent", "jdk.types.ThreadGroup", true}, {"name", "java.lang.String"}}},
      {12, "jdk.types.Symbol", "", {{"string", "java.lang.String"}}},
      {13, "jdk.types.Package", "", {{"name", "jdk.types.Symbol", true}, {"exported", "boolean"}}},
      {14,
       "java.lang.Class",
       "",
       {{"name", "jdk.types.Symbol", true},
        {"package", "jdk.types.Package", true},
        {"modifiers", "int"},
        {"hidden", "boolean"}}},
      {15,
       "jdk.types.Method",
       "",
       {{"type", "java.lang.Class", true},
        {"name", "jdk.types.Symbol", true},
        {"descriptor", "jdk.types.Symbol", true},
        {"modifiers", "int"},
        {"hidden", "boolean"}}},
      {16, "jdk.types.FrameType", "", {{"description", "java.lang.String"}}},
      {17,
       "jdk.types.StackFrame",
       "",
       {{"method", "jdk.types.Method", true},
        {"lineNumber", "int"},
        {"bytecodeIndex", "int"},
        {"type", "jdk.types.FrameType", true}}},
      {18,
       "jdk.types.StackTrace",
       "",
       {{"truncated", "boolean"}, {"frames", "jdk.types.StackFrame", false, true}}},
      {19, "jdk.types.ThreadState", "", {{"name", "java.lang.String"}}},
      {100,
       "jdk.ExecutionSample",
       event,
       {{"startTime", "long"},
        {"sampledThread", "java.lang.Thread", true},
        {"stackTrace", "jdk.types.StackTrace", true},
        {"state", "jdk.types.ThreadState", true}}},
      {101,
       "jdk.JavaMonitorEnter",
       event,
       {{"startTime", "long"},
        {"duration", "long"},
        {"eventThread", "java.lang.Thread", true},
        {"stackTrace", "jdk.types.StackTrace", true},
        {"monitorClass", "java.lang.Class", true},
        {"previousOwner", "java.lang.Thread", true},
        {"address", "long"}}},
      {102,
       "jdk.CPULoad",
       event,
       {{"startTime", "long"}, {"jvmUser", "float"}, {"jvmSystem", "float"}, {"machineTotal", "float"}}},
      {103, "test.Unknown", event, {{"startTime", "long"}, {"note", "java.lang.String"}}},
  };
}

// Writes one chunk: the header, the events and checkpoints in the order added, then the metadata.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::vector<TypeSpec> types = StandardTypes(), bool compressed = true)
      : types_(std::move(types)), compressed_(compressed) {}

  Bytes NewBytes() const { return Bytes(compressed_); }

  // An event of type `type_id` whose fields are `fields`; its size is worked out.
  void AddEvent(uint64_t type_id, const Bytes& fields) { body_ += frame(type_id, fields.str()); }
  // An event written exactly as given (size included), for broken ones.
  void AddRaw(const std::string& bytes) { body_ += bytes; }

  // A checkpoint event with the pools given (type id, then key and value bytes of each entry);
  // checkpoints are chained backwards from the last, as the JDK chains them.
  void AddCheckpoint(const std::vector<std::pair<uint64_t, std::vector<std::pair<uint64_t, Bytes>>>>& pools) {
    Bytes b = NewBytes();
    b.Int(static_cast<uint32_t>(pools.size()));
    for (const auto& [type, entries] : pools) {
      b.Long(type).Int(static_cast<uint32_t>(entries.size()));
      for (const auto& [key, value] : entries) b.Long(key).Raw(value.str());
    }
    AddRawCheckpoint(b);
  }

  // A checkpoint event whose pools are written exactly as given (the pool count first), chained
  // like the others.
  void AddRawCheckpoint(const Bytes& pools) {
    Bytes b = NewBytes();
    b.Long(kStartTicks).Long(0);
    uint64_t at = kHeaderSize + body_.size();
    int64_t delta =
        last_checkpoint_ == 0 ? 0 : static_cast<int64_t>(last_checkpoint_) - static_cast<int64_t>(at);
    b.Long(static_cast<uint64_t>(delta));
    if (compressed_) {
      b.Int(1);
    } else {
      b.Byte(1);
    }
    b.Raw(pools.str());
    last_checkpoint_ = at;
    body_ += frame(1, b.str());
  }

  // The whole chunk. `state` 0 marks it finished.
  std::string Build(uint8_t state = 0, uint16_t extra_flags = 0) const {
    std::string metadata = frame(0, metadataPayload());
    uint64_t metadata_offset = kHeaderSize + body_.size();
    uint64_t size = metadata_offset + metadata.size();
    Bytes h(false);
    h.Raw(std::string("FLR\0", 4)).Fixed(2, 2).Fixed(1, 2).Fixed(size, 8).Fixed(last_checkpoint_, 8);
    h.Fixed(metadata_offset, 8).Fixed(kStartNanos, 8).Fixed(1'000'000'000, 8).Fixed(kStartTicks, 8);
    h.Fixed(kTicksPerSecond, 8).Fixed(state, 1).Fixed(0, 1).Fixed((compressed_ ? 1 : 0) | extra_flags, 2);
    return h.str() + body_ + metadata;
  }

  static constexpr uint64_t kHeaderSize = 68;
  static constexpr int64_t kStartNanos = 1'700'000'000'000'000'000;
  static constexpr uint64_t kStartTicks = 1'000'000;
  static constexpr uint64_t kTicksPerSecond = 1'000'000;  // one tick a microsecond

 private:
  // size, type id, fields; the size counts itself, so its width is settled first.
  std::string frame(uint64_t type_id, const std::string& fields) const {
    std::string rest = Bytes(compressed_).Long(type_id).Raw(fields).str();
    for (uint32_t size = static_cast<uint32_t>(rest.size()) + 1;; ++size) {
      std::string head = Bytes(compressed_).Int(size).str();
      if (head.size() + rest.size() == size) return head + rest;
    }
  }

  std::string metadataPayload() const {
    std::vector<std::string> strings;
    std::map<std::string, uint32_t> index;
    auto s = [&](const std::string& text) {
      auto [it, added] = index.emplace(text, static_cast<uint32_t>(strings.size()));
      if (added) strings.push_back(text);
      return it->second;
    };
    std::map<std::string, uint64_t> ids;
    for (const TypeSpec& t : types_) ids[t.name] = t.id;
    Bytes tree(compressed_);
    auto element = [&](const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& attributes,
                       uint32_t children) {
      tree.Int(s(name)).Int(static_cast<uint32_t>(attributes.size()));
      for (const auto& [k, v] : attributes) tree.Int(s(k)).Int(s(v));
      tree.Int(children);
    };
    element("root", {}, 2);
    element("metadata", {}, static_cast<uint32_t>(types_.size()));
    for (const TypeSpec& t : types_) {
      std::vector<std::pair<std::string, std::string>> attributes = {{"id", std::to_string(t.id)},
                                                                     {"name", t.name}};
      if (!t.super_type.empty()) attributes.emplace_back("superType", t.super_type);
      element("class", attributes, static_cast<uint32_t>(t.fields.size()));
      for (const FieldSpec& f : t.fields) {
        std::vector<std::pair<std::string, std::string>> fa = {{"name", f.name}};
        auto id = ids.find(f.type);
        fa.emplace_back("class", id == ids.end() ? "999999" : std::to_string(id->second));
        if (f.pool) fa.emplace_back("constantPool", "true");
        if (f.array) fa.emplace_back("dimension", "1");
        element("field", fa, 0);
      }
    }
    element("region", {{"locale", "en_US"}, {"gmtOffset", "0"}}, 0);
    Bytes b(compressed_);
    b.Long(kStartTicks).Long(0).Long(1).Int(static_cast<uint32_t>(strings.size()));
    for (const std::string& text : strings) b.Str(text);
    return b.str() + tree.str();
  }

  std::vector<TypeSpec> types_;
  bool compressed_;
  std::string body_;
  uint64_t last_checkpoint_ = 0;
};

}  // namespace gleaner::jfr::testing
