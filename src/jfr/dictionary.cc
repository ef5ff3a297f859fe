/*
 * Gives each distinct class, method, stack or thread record a number: its position in a vector,
 * with equal records sharing one number. Each kind has a multimap from a content digest to
 * positions. Interning compares the records under an equal digest and appends only when none is
 * equal. Position 0 of every table holds a placeholder record. Helpers convert frame type names
 * and internal class names for display.
 */
#include "jfr/dictionary.h"

#include <cstring>

namespace gleaner::jfr {
namespace {

// A 64-bit digest for telling contents apart in the hash indexes (not for security).
class Digest {
 public:
  // Mixes each word into the running state in order, so the same values added in another order
  // give a different digest.
  Digest& Add(uint64_t v) {
    h_ ^= v + 0x9e3779b97f4a7c15ULL + (h_ << 6) + (h_ >> 2);
    h_ *= 0xff51afd7ed558ccdULL;
    h_ ^= h_ >> 33;
    return *this;
  }
  // The length goes in first, so chained strings such as "ab","c" and "a","bc" differ. The text is
  // then taken 8 bytes at a time, with the tail zero-padded; an 11-byte string adds its length,
  // one full word, then 3 bytes padded to 8.
  Digest& Add(std::string_view s) {
    Add(s.size());
    uint64_t word = 0;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::memcpy(&word, s.data() + i, 8);
      Add(word);
    }
    word = 0;
    if (i < s.size()) std::memcpy(&word, s.data() + i, s.size() - i);
    return Add(word);
  }
  uint64_t Value() const { return h_; }

 private:
  uint64_t h_ = 0x84222325cbf29ce4ULL;
};

// A digest only narrows the search; operator== decides. A duplicate returns the existing number
// and drops the new item.
template <typename T>
uint32_t intern(std::vector<T>& items, std::unordered_multimap<uint64_t, uint32_t>& index, uint64_t digest,
                T&& item) {
  auto [begin, end] = index.equal_range(digest);
  for (auto it = begin; it != end; ++it)
    if (items[it->second] == item) return it->second;
  uint32_t id = static_cast<uint32_t>(items.size());
  items.push_back(std::move(item));
  index.emplace(digest, id);
  return id;
}

// Maps a descriptor letter to its primitive keyword; any other letter gives "".
std::string_view primitiveName(char code) {
  switch (code) {
    case 'Z':
      return "boolean";
    case 'B':
      return "byte";
    case 'C':
      return "char";
    case 'S':
      return "short";
    case 'I':
      return "int";
    case 'J':
      return "long";
    case 'F':
      return "float";
    case 'D':
      return "double";
    default:
      return {};
  }
}

}  // namespace

std::string_view FrameTypeName(FrameType type) {
  switch (type) {
    case FrameType::kInterpreted:
      return "Interpreted";
    case FrameType::kJitCompiled:
      return "JIT compiled";
    case FrameType::kInlined:
      return "Inlined";
    case FrameType::kNative:
      return "Native";
    case FrameType::kUnknown:
      break;
  }
  return "Unknown";
}

// "JIT compiled" from FrameTypeName maps back, as does any other text ending in "compiled";
// unmatched text gives kUnknown.
FrameType ParseFrameType(std::string_view description) {
  if (description == "Interpreted") return FrameType::kInterpreted;
  if (description == "Inlined") return FrameType::kInlined;
  if (description == "Native") return FrameType::kNative;
  if (description.ends_with("compiled")) return FrameType::kJitCompiled;
  return FrameType::kUnknown;
}

// For example, "[[I" has dims 2 and gives "int[][]", "[Ljava/lang/String;" gives
// "java.lang.String[]", and "java/util/Map" gives "java.util.Map". Only array element names lose
// their L and ;.
std::string JavaClassName(std::string_view internal_name) {
  size_t dims = 0;
  while (dims < internal_name.size() && internal_name[dims] == '[') ++dims;
  std::string_view element = internal_name.substr(dims);
  std::string name;
  if (dims > 0 && element.size() >= 2 && element.front() == 'L' && element.back() == ';') {
    element = element.substr(1, element.size() - 2);
  } else if (dims > 0 && element.size() == 1 && !primitiveName(element[0]).empty()) {
    element = primitiveName(element[0]);
  }
  name.reserve(element.size() + 2 * dims);
  for (char c : element) name.push_back(c == '/' ? '.' : c);
  for (size_t i = 0; i < dims; ++i) name += "[]";
  return name;
}

Dictionary::Dictionary() {
  classes_.push_back(ClassInfo{"<unknown>", "", false});
  methods_.push_back(MethodInfo{kUnknown, "<unknown>", "", false});
  stacks_.emplace_back();
  threads_.push_back(ThreadInfo{"<unknown>", "<unknown>", 0, 0});
}

std::string Dictionary::QualifiedName(MethodId id) const {
  const MethodInfo& m = Method(id);
  return Class(m.type).name + "." + m.name;
}

// The Java name is preferred; the OS name is used when the Java name is empty.
const std::string& Dictionary::ThreadName(ThreadId id) const {
  const ThreadInfo& t = Thread(id);
  return t.java_name.empty() ? t.os_name : t.java_name;
}

ClassId Dictionary::InternClass(ClassInfo info) {
  uint64_t digest = Digest().Add(info.name).Add(info.package).Add(info.hidden).Value();
  return intern(classes_, class_index_, digest, std::move(info));
}

MethodId Dictionary::InternMethod(MethodInfo info) {
  uint64_t digest = Digest().Add(info.type).Add(info.name).Add(info.descriptor).Add(info.hidden).Value();
  return intern(methods_, method_index_, digest, std::move(info));
}

// Each frame is packed into two words: the method shifted left 8 with the type byte, then the line
// and bytecode index as 32-bit halves, so -1 becomes 0xffffffff.
StackId Dictionary::InternStack(StackTrace stack) {
  Digest d;
  d.Add(stack.truncated).Add(stack.frames.size());
  for (const Frame& f : stack.frames)
    d.Add(uint64_t{f.method} << 8 | static_cast<uint8_t>(f.type))
        .Add(static_cast<uint64_t>(static_cast<uint32_t>(f.line)) << 32 |
             static_cast<uint32_t>(f.bytecode_index));
  return intern(stacks_, stack_index_, d.Value(), std::move(stack));
}

ThreadId Dictionary::InternThread(ThreadInfo info) {
  uint64_t digest = Digest()
                        .Add(info.java_name)
                        .Add(info.os_name)
                        .Add(static_cast<uint64_t>(info.java_id))
                        .Add(static_cast<uint64_t>(info.os_id))
                        .Value();
  return intern(threads_, thread_index_, digest, std::move(info));
}

}  // namespace gleaner::jfr
