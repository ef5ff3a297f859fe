// The bundle manifest "manifest.json": what a collection run did, for the engineer who opens the
// bundle and for scripts. It names the tool's version, the command line (secrets masked), the
// run's start and end, the runtime's facts, the notices about what the bundle holds, and one entry
// per collector in run order with its outcome, error, start, duration and the files and folders it
// wrote with their sizes. Plain values and pure functions, except the file-system reads named.
// Not synchronised: one run fills one Manifest on one thread.
//
// The JSON form (keys in this order, always present; times are UTC, RFC 3339 with milliseconds):
//   {"format": 1, "tool": "gleaner", "version": "2.7.0", "host": "app01.example.com",
//    "command_line": ["gleaner", ...],
//    "started": "2026-01-02T03:04:05.678Z", "ended": "...", "interrupted": false,
//    "failed": ["TakeHeapDump"],
//    "runtime": {"pid": 4711, "home": "...", "version": "...", "java_version": "..."},
//    "notices": ["..."],
//    "collectors": [{"name": "TakeThreadDump", "outcome": "done", "error": "",
//                    "started": "...", "duration_ms": 812,
//                    "written": [{"name": "threaddump_4711.txt", "type": "file", "bytes": 51234}],
//                    "left_out": [{"path": "/opt/vorn/conf/big.bin", "bytes": 5368709120,
//                                  "copied_bytes": 0, "reason": "larger than the per-file cap ..."}]}]}
// Outcomes: "done", "error", "skipped", "not supported", "timed out", "interrupted". A written
// entry is a name directly in the work folder, of type "file" or "folder"; a folder's bytes are
// the sum of the regular files below it. "left_out" lists what the collector's copies out of the
// runtime home did not copy, whole or in part (fsutil::LeftOut): a file's size, the bytes kept of
// a file cut to its newest lines (else 0), and why.
// the sum of the regular files below it. "failed" names the collectors whose outcome is "error" or
// "timed out", in run order (a run with failed collectors still completed).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/status.h"
#include "discovery/vorn_process.h"
#include "fsutil/copy.h"

namespace gleaner::collection {

inline constexpr std::string_view kManifestFileName = "manifest.json";

enum class Outcome { kDone, kError, kSkipped, kNotSupported, kTimedOut, kInterrupted };

// The outcome's text in the manifest ("done", "error", "skipped", "not supported", "timed out",
// "interrupted").
std::string_view OutcomeText(Outcome outcome);
// The outcome of a collector that ended with `status`: ok is done, and the kinds kSkipped,
// kNotSupported, kTimeout and kInterrupted map to their outcomes; any other failure is an error.
Outcome OutcomeOf(const Status& status);

// One name directly in the work folder.
struct WrittenEntry {
  std::string name;
  bool folder = false;
  uint64_t bytes = 0;  // a file's size; a folder's: the regular files below it (links not followed)
  bool operator==(const WrittenEntry&) const = default;
};

// The names directly in `work_dir` with the sizes of the files; folders are not measured here
// (their bytes are 0), so that a listing stays cheap however large the copied trees are. Empty
// when the folder cannot be read.
std::map<std::string, WrittenEntry> FolderEntries(const std::string& work_dir);
// The entries of `after` that are new since `before`, or files whose size changed, in name order;
// each new folder of `work_dir` measured.
std::vector<WrittenEntry> Written(const std::map<std::string, WrittenEntry>& before,
                                  const std::map<std::string, WrittenEntry>& after,
                                  const std::string& work_dir);

struct CollectorRecord {
  std::string name;
  Outcome outcome = Outcome::kDone;
  std::string error;  // empty when done
  std::chrono::system_clock::time_point started;
  std::chrono::milliseconds duration{0};
  std::vector<WrittenEntry> written;
  std::vector<fsutil::LeftOut> left_out;
};

struct Manifest {
  std::string host;                       // the machine's name (empty when it cannot be read)
  std::vector<std::string> command_line;  // as given; masked when written
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point ended;
  bool interrupted = false;
  discovery::VornProcess runtime;
  std::vector<std::string> notices;
  std::vector<CollectorRecord> collectors;
};

// The collectors of `manifest` whose outcome is kError or kTimedOut, in run order.
std::vector<std::string> FailedCollectors(const Manifest& manifest);

// The run summed up in one line: "Collectors: <n> done" followed by ", <n> skipped" (skipped or
// not supported), ", <n> interrupted" and ", <n> failed: <names> (manifest.json says why)" for
// the counts that are not zero.
std::string CollectorSummary(const Manifest& manifest);

// The JSON text of `manifest` (the form above, indented with tabs).
std::string ManifestJSON(const Manifest& manifest);
// The same as a JSON value, for documents that hold the manifest.
json::ordered ManifestValue(const Manifest& manifest);

// What a reader takes from a manifest: the manifest, and the format and tool version it names.
struct ManifestReading {
  int format = 0;
  std::string tool_version;
  Manifest manifest;  // the runtime holds its pid, home, version and java_version only
};

// Reads the JSON form above, as written by any run (the command line as stored, masked). A key
// that is missing or of another type leaves its field empty; a time that does not read is the
// epoch. Error: "manifest: <reason>" when the text is no JSON object.
Result<ManifestReading> ReadManifest(std::string_view text);

// Writes ManifestJSON into <work_dir>/manifest.json (mode 0600) and returns its path, or the
// write error "Error written file <path>, <cause>".
Result<std::string> WriteManifest(const Manifest& manifest, const std::string& work_dir);

}  // namespace gleaner::collection
