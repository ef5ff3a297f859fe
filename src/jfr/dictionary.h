// Dictionary: what the events of one recording refer to (stack traces, the methods of their frames,
// classes, threads), shared by all its chunks. Each distinct thing is kept once under a small
// number that stays the same from chunk to chunk, so that a consumer aggregates events by number
// (a flame graph by stack, a lock table by class) and looks the names up only to show them. Memory
// grows with the distinct things the recording's constant pools hold, never with its events.
//
// Number 0 of each kind is the unknown one: an event without a stack trace, or whose reference the
// recording does not resolve, refers to it. Names are as the recording holds them (converted to
// UTF-8), so they must pass the terminal cleaner before they are shown. Not synchronised: filled
// by the reader's thread, readable by others once reading ended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gleaner::jfr {

using ClassId = uint32_t;
using MethodId = uint32_t;
using StackId = uint32_t;
using ThreadId = uint32_t;

inline constexpr uint32_t kUnknown = 0;

// How the JVM ran a frame's method when the stack was taken.
enum class FrameType : uint8_t { kUnknown, kInterpreted, kJitCompiled, kInlined, kNative };

// "Interpreted", "JIT compiled", "Inlined", "Native" or "Unknown".
std::string_view FrameTypeName(FrameType type);
// The frame type a recording's description names ("Interpreted", "JIT compiled", "C1 compiled",
// "Inlined", "Native"; kUnknown for others).
FrameType ParseFrameType(std::string_view description);

struct ClassInfo {
  std::string name;     // the Java name: "java.util.HashMap", "byte[]", "Outer$Inner"
  std::string package;  // "java.util"; empty for the unnamed package and for arrays of primitives
  bool hidden = false;  // a hidden class (lambda forms and the like)

  bool operator==(const ClassInfo&) const = default;
};

struct MethodInfo {
  ClassId type = kUnknown;
  std::string name;        // "put", "<init>"
  std::string descriptor;  // "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;"
  bool hidden = false;

  bool operator==(const MethodInfo&) const = default;
};

struct Frame {
  MethodId method = kUnknown;
  FrameType type = FrameType::kUnknown;
  int32_t line = -1;  // the source line, or -1 when the recording has none
  int32_t bytecode_index = -1;

  bool operator==(const Frame&) const = default;
};

struct StackTrace {
  std::vector<Frame> frames;  // frames[0] is the top: the method that was running
  bool truncated = false;     // the JVM kept only the top frames of a deeper stack

  bool operator==(const StackTrace&) const = default;
};

struct ThreadInfo {
  std::string java_name;  // empty for a thread the JVM runs outside Java (a GC worker)
  std::string os_name;
  int64_t java_id = 0;
  int64_t os_id = 0;

  bool operator==(const ThreadInfo&) const = default;
};

// The Java name of a class the recording names in the JVM's internal form: "java/lang/String" gives
// "java.lang.String", "[Ljava/lang/String;" gives "java.lang.String[]", "[[I" gives "int[][]".
std::string JavaClassName(std::string_view internal_name);

class Dictionary {
 public:
  Dictionary();

  const ClassInfo& Class(ClassId id) const { return classes_[id < classes_.size() ? id : 0]; }
  const MethodInfo& Method(MethodId id) const { return methods_[id < methods_.size() ? id : 0]; }
  const StackTrace& Stack(StackId id) const { return stacks_[id < stacks_.size() ? id : 0]; }
  const ThreadInfo& Thread(ThreadId id) const { return threads_[id < threads_.size() ? id : 0]; }
  size_t ClassCount() const { return classes_.size(); }
  size_t MethodCount() const { return methods_.size(); }
  size_t StackCount() const { return stacks_.size(); }
  size_t ThreadCount() const { return threads_.size(); }

  // "java.util.HashMap.put": the class's Java name and the method's, as profilers show frames.
  std::string QualifiedName(MethodId id) const;
  // The thread's Java name, or its OS name for a thread outside Java.
  const std::string& ThreadName(ThreadId id) const;

  // The number of the thing equal to the one given, adding it when it is new.
  ClassId InternClass(ClassInfo info);
  MethodId InternMethod(MethodInfo info);
  StackId InternStack(StackTrace stack);
  ThreadId InternThread(ThreadInfo info);

 private:
  std::vector<ClassInfo> classes_;
  std::vector<MethodInfo> methods_;
  std::vector<StackTrace> stacks_;
  std::vector<ThreadInfo> threads_;
  // By a digest of the content; equal digests are told apart by comparing the content.
  std::unordered_multimap<uint64_t, uint32_t> class_index_;
  std::unordered_multimap<uint64_t, uint32_t> method_index_;
  std::unordered_multimap<uint64_t, uint32_t> stack_index_;
  std::unordered_multimap<uint64_t, uint32_t> thread_index_;
};

}  // namespace gleaner::jfr
