// The inspection of one bundle: every fact the page and the findings need, read in one pass over
// the bundle's entries (each entry at most once, in stored order; logs and the listing as
// streams, the other reports whole within a bound; the heap dump never). What could not be read
// (a hostile name, a link, a zip bomb, a CRC error, a cut chunk, a folder where a file belongs) is
// kept as a note with the entry it concerns, and the rest is still read. Not synchronised: one
// inspection is built and read on one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "collection/manifest.h"
#include "inspect/bundle.h"
#include "inspect/host_facts.h"
#include "inspect/jvm_facts.h"
#include "inspect/log_scan.h"
#include "inspect/thread_facts.h"

namespace gleaner::inspect {

// Something about one entry (or the bundle, `file` empty) that a reader should know.
struct EntryNote {
  std::string file;  // the entry's label
  std::string text;
};

struct CollectedItem {
  std::string name;  // a name directly in the bundle's top folder ("logs/" for a folder)
  bool folder = false;
  int64_t files = 0;
  uint64_t bytes = 0;  // uncompressed, as the bundle claims
};

struct Overview {
  std::string host;
  std::map<std::string, std::string> runtime;  // the runtime's facts ("vorn_process_<pid>.txt")
  std::string runtime_source;
  std::map<std::string, std::string> os;  // the machine's ("os_<pid>.txt")
  std::string java_version;
  std::string java_home;
  std::string java_vm;
  std::string java_flags;  // the JVM's arguments, secrets masked
  std::string java_command;
  std::string java_source;  // where the Java version was read
  std::optional<double> uptime_seconds;
  std::optional<collection::ManifestReading> manifest;
  std::string manifest_source;
};

struct MemoryFacts {
  std::optional<PerfFacts> perf;
  std::string perf_source;
  std::string heap_info;  // the JVM's own heap report, as written (bounded)
  std::string heap_info_source;
  std::optional<ClassHistogram> histogram;
  std::string histogram_source;
  std::vector<ClassLoaderRow> loaders;
  std::string loaders_source;
};

struct FileFacts {
  std::vector<ListedFile> largest;
  int64_t listed_files = 0;
  uint64_t listed_bytes = 0;
  std::string listing_source;
  std::optional<DiskFacts> disk;
  std::string disk_source;
  std::vector<CollectedItem> collected;
  std::string heap_dump;  // the heap dump's label when the bundle holds one (never read)
  uint64_t heap_dump_bytes = 0;
};

struct FdFacts {
  std::optional<int64_t> open;
  std::string open_source;
  FdLimit limit;
  std::string limit_source;
};

struct AgentFacts {
  std::vector<CertificateFacts> certificates;
  std::string keystore_source;
  std::string report;  // "agent_installation_<pid>.txt", as written
  std::string report_source;
};

struct Inspection {
  std::string origin;
  std::chrono::system_clock::time_point now;  // when certificates are judged
  int64_t entries = 0;
  uint64_t bytes_read = 0;
  std::vector<EntryNote> notes;
  int64_t notes_dropped = 0;
  Overview overview;
  std::optional<ThreadFacts> threads;
  std::string threads_problem;  // why there are no thread facts
  MemoryFacts memory;
  LogSummary logs;
  FileFacts files;
  FdFacts fds;
  std::optional<std::vector<KnownIssue>> known_issues;
  std::string known_issues_source;
  AgentFacts agent;
};

// Inspects the bundle at `path` (see bundle.h for what it may be) with `limits`, judging dates at
// `now`. Error: the bundle cannot be opened at all (OpenBundle's errors).
Result<Inspection> InspectBundle(const std::string& path, std::chrono::system_clock::time_point now,
                                 const Limits& limits = {});
// The same over a bundle already open.
Inspection InspectBundle(Bundle& bundle, std::chrono::system_clock::time_point now);

}  // namespace gleaner::inspect
