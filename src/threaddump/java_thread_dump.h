// The jstack thread-dump parser: turns the text of `jstack -l` (HotSpot layouts of JDK 8, 11 to 18
// and 19 onwards) into a JavaThreadDump with per-thread stack fingerprints, counts by stack and by
// state, monitor owners and a sorted list of problems. ParseJStack is thread-safe (its patterns
// are compiled once, on first use, and then shared read-only); a dump or thread is a plain value
// that one thread uses at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "threaddump/stack_lines.h"

namespace gleaner::threaddump {

// One dumped thread.
struct JavaThread {
  std::string Name;            // the text between the first and the closing double quote of the header
  std::string InternalNumber;  // the JVM's thread number with its "#", e.g. "#12"
  bool IsDaemon = false;
  std::string Status;      // header tail, replaced by the word after "java.lang.Thread.State: "
  int64_t Prio = 0;        // 0 when absent or not a number
  int64_t OSPrio = 0;      // 0 when not a number
  int64_t ThreadID = 0;    // operating-system thread id from nid ("0x..." hexadecimal, else decimal)
  std::string TID;         // tid= as written; unique key of the thread within one dump
  std::string NID;         // nid= as written
  StackLines Stack;        // every tab-indented line of the block, without line terminator
  std::string StackHash;   // SHA-256 of the frame lines, 64 lowercase hex digits; empty until analyze()
  int64_t StackDepth = 0;  // number of frame lines ("\tat ...")
  std::vector<std::string> LocksOwned;    // monitor ids of "\t- locked <id>" lines, in order
  std::vector<std::string> LocksWaiting;  // monitor ids of "\t- waiting to lock <id>" lines, in order

  // Computes StackHash and StackDepth from Stack. Idempotent.
  void analyze();
  // Equal in every field.
  bool operator==(const JavaThread&) const = default;
  // Runs analyze() and returns the thread as a JSON object indented with one tab per level, keys
  // in field order ("name", "internalNumber", ..., "locksWaiting").
  std::string ToJSON();
};

// One parsed dump. The dump owns its threads.
struct JavaThreadDump {
  std::string Date;                               // the first line of the input, whatever it holds
  std::string VersionString;                      // the rest of the "Full thread dump " line
  std::map<std::string, int64_t> ByStack;         // StackHash -> number of threads
  std::map<std::string, int64_t> ByStatus;        // Status -> number of threads
  std::map<std::string, std::string> LockOwners;  // monitor id -> TID of the holder
  std::map<std::string, JavaThread> Threads;      // TID -> thread
  int64_t TotalThreads = 0;
  std::vector<std::string> Problems;  // sorted in ascending byte order

  // Recomputes Problems from Threads and LockOwners ("blocked for" and "waiting with stack
  // depth" messages), sorts them and returns their number.
  int64_t analyze();
};

// The text of a failed parse: no "Full thread dump " line after the first line.
inline constexpr const char* kErrNoJStackOutput = "couldn't find a valid java jstack output";

// Parses a whole jstack dump. Returns the complete model, or the error
// "couldn't find a valid java jstack output" when the text holds no "Full thread dump " line
// (the first line never counts: it is the date line). Never fails otherwise: unmatched headers
// are skipped and malformed lock lines are logged at error level.
Result<JavaThreadDump> ParseJStack(std::string_view text);

}  // namespace gleaner::threaddump
