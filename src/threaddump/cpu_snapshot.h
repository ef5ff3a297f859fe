// The CPU snapshot file ("cpu_<pid>.txt"): the total line, one line per dumped thread with its CPU
// share, and the sections holding the thread dump and the measurement. FormatCPUSnapshot writes
// the text and ReadCPUSnapshot takes it apart by the rules every reader applies (the profile
// report builder uses it), so that writer and reader agree. Pure functions; thread-safe.
//
// The sampler that takes a snapshot of a live JVM is in collectors/cpu_sampler.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace gleaner::threaddump {

inline constexpr const char* kSnapshotThreadDumpTitle = "Thread Dump:";
inline constexpr const char* kSnapshotPsTitle = "ps output:";
inline constexpr const char* kSnapshotTopTitle = "top output:";
inline constexpr const char* kSnapshotProcessTitle = "process output:";
// Longest line a reader accepts (bytes, without the line feed); a longer line ends the reading.
inline constexpr size_t kSnapshotMaxLine = 64 * 1024;
// Largest snapshot file a reader takes in. A snapshot holds one thread dump and the process
// tables: some megabytes for thousands of threads. The bound keeps a damaged or hostile file from
// costing its size in memory in each of the parses that run at once.
inline constexpr int64_t kSnapshotMaxBytes = int64_t{256} << 20;

// One line of the per-thread table.
struct VornThread {
  std::string name;                // Name of the dumped thread
  std::string status;              // Status of the dumped thread
  std::optional<double> cpuusage;  // share in percent; absent when the measurement has no entry
  std::string idDec;               // ThreadID in decimal
  std::string idHex;               // ThreadID as "0x%02x"
};

// Builds a thread line's ids from a ThreadID ("7" and "0x07").
VornThread MakeVornThread(std::string name, std::string status, int64_t thread_id,
                          std::optional<double> cpuusage);

// Sorts by descending cpuusage (threads with a value first; ties and valueless threads keep
// their relative order).
void sortByCPUUsage(std::vector<VornThread>& threads);

// Everything a snapshot file holds.
struct CPUSnapshotContent {
  enum class TotalForm {
    kPlain,     // "PID {} TOTAL CPU {:.1f} %"
    kIndirect,  // "... | (indirect measure)": process-wide figure, no thread had a value
    kError,     // "... | ERROR RETRIEVING CPU USAGE {}" with 0.0 and total_error
  };

  int32_t pid = 0;
  // True when the per-thread sampling succeeded: the file then opens with an empty line and
  // carries the thread lines.
  bool per_thread = false;
  // The process's CPU in percent of one core, as top shows it (400 for four busy cores).
  double total = 0;
  TotalForm total_form = TotalForm::kPlain;
  std::string total_error;
  std::vector<VornThread> threads;  // written in this order (already sorted)
  std::string jstackOutput;         // "Thread Dump:" section, omitted when empty
  std::string psOutput;             // "ps output:" section, omitted when empty
  std::string topOutput;            // "top output:" section, omitted when empty
  std::string procOutput;           // "process output:" section, omitted when empty
};

// Returns the file text for `content`.
std::string FormatCPUSnapshot(const CPUSnapshotContent& content);

// What a reader takes from a snapshot file.
struct CPUSnapshotReading {
  // From the "PID " line: the process's CPU in percent of one core (in snapshots of earlier
  // builds the sum of the shares, about 100); 0 when missing or unreadable.
  double TotalCPU = 0;
  std::map<int64_t, double> CPUPerThread;  // thread id -> share, thread lines with a value only
  std::string threadDumpString;            // the "Thread Dump:" section, each line + "\n"
  bool cut = false;                        // a line longer than kSnapshotMaxLine ended the reading
};

// Reads a snapshot: header lines until "Thread Dump:", then dump lines until the first line
// beginning with "ps output:", "top output:" or "process output:". A carriage return at a line's
// end is dropped; a line longer than kSnapshotMaxLine ends the reading there. Numbers that do not
// parse are logged at error level (the total stays 0; the thread line is skipped). Never fails.
CPUSnapshotReading ReadCPUSnapshotText(std::string_view text);
// The same, storing the dump in the memory of `reuse` (its text is dropped): a reader of many
// snapshots hands back the threadDumpString of its previous reading and spares fresh memory for
// each file.
CPUSnapshotReading ReadCPUSnapshotText(std::string_view text, std::string reuse);
// Opens and reads a snapshot file, logging a warning when a long line cut the reading short. Only
// a regular file is read: a link, FIFO, folder or device fails as a file that cannot be opened
// ("open <path>: not a regular file"; other failures "open <path>: <reason>", "read <path>:
// <reason>"). A file larger than kSnapshotMaxBytes is not read: an error of kind kTooLarge
// ("snapshot <path> takes <n> bytes, more than the 256 MiB a snapshot may take").
Result<CPUSnapshotReading> ReadCPUSnapshotFile(const std::string& path);
// The same, storing the dump in the memory of `reuse` as ReadCPUSnapshotText does.
Result<CPUSnapshotReading> ReadCPUSnapshotFile(const std::string& path, std::string reuse);

}  // namespace gleaner::threaddump
