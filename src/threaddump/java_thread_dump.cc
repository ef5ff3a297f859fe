#include "threaddump/java_thread_dump.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "base/json.h"
#include "base/logger.h"
#include "base/sha256.h"
#include "base/strings.h"

namespace gleaner::threaddump {
namespace {

// The header of the JDK 8 layout. Kept exactly: a line it matches is read by it alone.
constexpr const char* kHeaderPattern =
    R"re("([^"]+)" (#[0-9]+)( daemon)? prio=([0-9]+)? os_prio=([0-9]+) tid=([a-z0-9]+) nid=([a-z0-9]+) ([^$]*))re";
// The headers of JDK 11 and later: an optional carrier id in brackets after the number (JDK 19+)
// and further attributes (cpu=, elapsed=) between os_prio and tid. Same eight groups.
constexpr const char* kModernHeaderPattern =
    R"re("([^"]+)" (#[0-9]+)(?: \[[0-9]+\])?( daemon)? prio=([0-9]+)? os_prio=([0-9]+)(?: [a-z_]+=[^ ]*)* )re"
    R"re(tid=([a-z0-9]+) nid=([a-z0-9]+) ([^$]*))re";
constexpr const char* kStatePattern = "[ ]+java.lang.Thread.State: ([^ ]*)";
constexpr const char* kLockedPattern = "[\t]+- locked <([^>]+)>";
constexpr const char* kWaitingPattern = "[\t]+- waiting to lock <([^>]+)>";

constexpr std::string_view kFullDumpPrefix = "Full thread dump ";
constexpr std::string_view kStatePrefix = "   java.lang.Thread.State:";
constexpr std::string_view kLockedPrefix = "\t- locked ";
constexpr std::string_view kWaitingPrefix = "\t- waiting to lock ";
constexpr std::string_view kFramePrefix = "\tat ";
constexpr int64_t kDeepStack = 20;

// The patterns are plain ASCII, so matching bytes (Latin-1) finds the same spans as matching UTF-8
// characters in valid UTF-8 text, and a name with stray non-UTF-8 bytes still matches instead of
// losing its thread.
RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

struct Patterns {
  RE2 header{kHeaderPattern, byteOptions()};
  RE2 modern_header{kModernHeaderPattern, byteOptions()};
  RE2 state{kStatePattern, byteOptions()};
  RE2 locked{kLockedPattern, byteOptions()};
  RE2 waiting{kWaitingPattern, byteOptions()};
};

const Patterns& patterns() {
  static const Patterns compiled;
  static const bool logged = (log::Debug("Parser regex loaded."), true);
  (void)logged;  // the record is written once, when the patterns are first compiled
  return compiled;
}

std::string_view view(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

// Applies an unanchored pattern and stores its groups (group 0 is the whole match). Groups that
// take no part in the match are empty.
//
// A match that starts at the line's first byte is the leftmost one, so it is tried first, anchored
// (the cheaper search); only when there is none does the unanchored search look further on.
template <size_t N>
bool match(const RE2& re, std::string_view line, std::array<re2::StringPiece, N>& groups) {
  re2::StringPiece text(line.data(), line.size());
  return re.Match(text, 0, line.size(), RE2::ANCHOR_START, groups.data(), static_cast<int>(N)) ||
         re.Match(text, 0, line.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(N));
}

int64_t parseNumberOrZero(std::string_view digits) { return strings::ParseInt(digits).value_or(0); }

// The operating-system thread id: hexadecimal after a "0x" prefix, else decimal; 0 when it does not
// read as a number.
int64_t parseNid(std::string_view nid) {
  if (nid.starts_with("0x")) return strings::ParseInt(nid.substr(2), 16).value_or(0);
  return strings::ParseInt(nid).value_or(0);
}

// Whether the line holds " os_prio=<digits> tid=", which every JDK 8 header does: later JDKs
// print further attributes between the two, and their headers need not meet the JDK 8 pattern.
bool mayBeJdk8Header(std::string_view line) {
  constexpr std::string_view kOSPrio = " os_prio=";
  for (size_t at = line.find(kOSPrio); at != std::string_view::npos; at = line.find(kOSPrio, at + 1)) {
    size_t i = at + kOSPrio.size();
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (line.substr(i).starts_with(" tid=")) return true;
  }
  return false;
}

// Fills `t` from a header line; false when no layout matches. The JDK 8 pattern is tried first,
// so a line it matches reads exactly as it always has.
bool parseHeader(std::string_view line, JavaThread& t) {
  const Patterns& p = patterns();
  std::array<re2::StringPiece, 9> g;
  bool matched = (mayBeJdk8Header(line) && match(p.header, line, g)) || match(p.modern_header, line, g);
  if (!matched) return false;
  t.Name = view(g[1]);
  t.InternalNumber = view(g[2]);
  t.IsDaemon = view(g[3]) == " daemon";
  t.Prio = parseNumberOrZero(view(g[4]));
  t.OSPrio = parseNumberOrZero(view(g[5]));
  t.TID = view(g[6]);
  t.NID = view(g[7]);
  t.ThreadID = parseNid(t.NID);
  t.Status = view(g[8]);
  return true;
}

void addStackLine(std::string_view line, JavaThread& t) {
  t.Stack.emplace_back(line);
  if (line.starts_with(kLockedPrefix)) {
    std::array<re2::StringPiece, 2> g;
    if (match(patterns().locked, line, g)) {
      t.LocksOwned.emplace_back(view(g[1]));
    } else {
      log::Error("Failed to find lock ID. {}", line);
    }
  } else if (line.starts_with(kWaitingPrefix)) {
    std::array<re2::StringPiece, 2> g;
    if (match(patterns().waiting, line, g)) {
      t.LocksWaiting.emplace_back(view(g[1]));
    } else {
      log::Error("Failed to find wait lock ID. {}", line);
    }
  }
}

}  // namespace

void JavaThread::analyze() {
  Sha256 digest;
  int64_t depth = 0;
  for (const auto& line : Stack) {
    if (std::string_view(line).starts_with(kFramePrefix)) {
      digest.Update(line);
      ++depth;
    }
  }
  StackHash = digest.HexDigest();
  StackDepth = depth;
}

std::string JavaThread::ToJSON() {
  analyze();
  json::ordered j;
  j["name"] = Name;
  j["internalNumber"] = InternalNumber;
  j["isDaemon"] = IsDaemon;
  j["status"] = Status;
  j["prio"] = Prio;
  j["osPrio"] = OSPrio;
  j["threadId"] = ThreadID;
  j["tid"] = TID;
  j["nid"] = NID;
  j["stack"] = Stack;
  j["stackHash"] = StackHash;
  j["stackDepth"] = StackDepth;
  j["locksOwned"] = LocksOwned;
  j["locksWaiting"] = LocksWaiting;
  return json::Indented(j);
}

int64_t JavaThreadDump::analyze() {
  std::vector<std::string> problems;
  for (const auto& [tid, t] : Threads) {
    if (t.Status == "BLOCKED") {
      for (const auto& lock : t.LocksWaiting) {
        auto owner = LockOwners.find(lock);
        if (owner == LockOwners.end()) continue;
        auto holder = Threads.find(owner->second);
        if (holder == Threads.end()) continue;
        problems.push_back(fmt::format("{}[{}] blocked for {}[{}]. lock {}", t.Name, t.TID,
                                       holder->second.Name, holder->second.TID, lock));
      }
    }
    if (t.StackDepth > kDeepStack && t.Status != "RUNNABLE") {
      problems.push_back(fmt::format("{}[{}] waiting with stack depth {}.", t.Name, t.TID, t.StackDepth));
    }
  }
  std::sort(problems.begin(), problems.end());
  Problems = std::move(problems);
  return static_cast<int64_t>(Problems.size());
}

Result<JavaThreadDump> ParseJStack(std::string_view text) {
  const Patterns& p = patterns();
  JavaThreadDump dump;
  // The record that gathers lines until a header names it. Once named it lives in Threads and
  // `current` points there, so the lines that follow its header land in the stored thread.
  JavaThread unnamed;
  JavaThread* current = &unnamed;
  bool found = false;

  size_t pos = 0;
  bool first = true;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (first) {
      dump.Date = line;
      first = false;
      continue;
    }
    if (line.empty()) continue;
    switch (line.front()) {
      case 'F':
        if (line.starts_with(kFullDumpPrefix)) {
          dump.VersionString = line.substr(kFullDumpPrefix.size());
          found = true;
        }
        break;
      case '"': {
        if (!found) break;
        if (!current->Name.empty()) {
          unnamed = JavaThread();
          current = &unnamed;
        }
        if (parseHeader(line, *current)) {
          std::string tid = current->TID;
          JavaThread& stored = dump.Threads[tid];
          stored = std::move(*current);
          unnamed = JavaThread();
          current = &stored;
        }
        break;
      }
      case ' ':
        if (found && line.starts_with(kStatePrefix)) {
          std::array<re2::StringPiece, 2> g;
          if (match(p.state, line, g)) current->Status = view(g[1]);
        }
        break;
      case '\t':
        if (found) addStackLine(line, *current);
        break;
      default:
        break;
    }
  }
  if (!found) return Status::Error(kErrNoJStackOutput);

  dump.TotalThreads = static_cast<int64_t>(dump.Threads.size());
  for (auto& [tid, t] : dump.Threads) {
    t.analyze();
    ++dump.ByStack[t.StackHash];
    ++dump.ByStatus[t.Status];
    for (const auto& lock : t.LocksOwned) dump.LockOwners[lock] = t.TID;
  }
  dump.analyze();
  log::Debug("Finished parsing.");
  return dump;
}

}  // namespace gleaner::threaddump
