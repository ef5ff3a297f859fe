// Copying a runtime's log files within a budget that is never exceeded, as `download` (the logs
// option) and `profile` do. Files are taken newest first. A file that fits in what is left of the
// budget is copied whole; one that does not waits, and the older files after it may use at most
// half of what was left when it had to wait, so that a large current log does not crowd out small
// recent ones (another application's log) nor they the current log. Then each waiting file,
// newest first, is cut to its newest lines that fit in what is left. A cut file, and a file left
// out, is noted in the run's copy account with its size (and the manifest lists it). Not
// thread-safe: one copy, one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "fsutil/copy.h"
#include "platform/files.h"

namespace gleaner::collectors {

// One log file chosen for copying.
struct LogFile {
  std::string relative;  // below the logs folder
  uint64_t size = 0;     // as listed
};

// The bytes each of the files of `sizes` (newest first) may take of `budget`, none more than
// `max_file`, following the order above: the size itself for a file copied whole, less for one to
// be cut to its newest lines, 0 for one left out. The allocations add up to at most `budget`.
std::vector<uint64_t> PlanLogCopy(const std::vector<uint64_t>& sizes, uint64_t budget, uint64_t max_file);

// The log budget of a copy, and its name in messages.
struct LogBudget {
  uint64_t bytes = platform::kCopyAll;  // kCopyAll: only the run's copy budget bounds the logs
  std::string name;                     // "the log budget of 100 MiB (--logsmaxtotalsize)"
  bool keep_times = true;               // the copies get their sources' modification times
};

// Copies `files` (newest first) of the open logs folder `logs` below `dst_root`, each to the same
// relative path (folders made private as needed), with their modification times as `budget` says,
// within `budget` and the account's own budget and per-file cap (PlanLogCopy). A file that cannot be
// copied is logged at error level ("copy <source> to <destination> failed, <cause>") and skipped.
// Returns the first copy that could not be written (a full disk), or kInterrupted when the
// account's stop was requested; else ok.
Status CopyLogFiles(const platform::Dir& logs, const std::vector<LogFile>& files, const std::string& dst_root,
                    const LogBudget& budget, fsutil::CopyAccount& account);

}  // namespace gleaner::collectors
