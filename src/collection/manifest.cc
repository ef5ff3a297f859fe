/*
 * Converts a collection run's manifest to and from JSON and measures what each collector left in
 * the work folder. Two FolderEntries listings, taken before and after a collector, go to Written,
 * which keeps the new or changed names and measures only new folders in full; those entries,
 * together with an outcome from OutcomeOf and the timing, fill a CollectorRecord. ManifestValue
 * serialises the whole Manifest, deriving the failed list and masking the command line as it does
 * so. ReadManifest parses the same form leniently, falling back field by field instead of failing.
 */
#include "collection/manifest.h"

#include <cstdio>
#include <filesystem>
#include <type_traits>

#include "base/json.h"
#include "base/redact.h"
#include "base/strings.h"
#include "base/time_format.h"
#include "base/version.h"
#include "collectors/java_runner.h"
#include "fsutil/folder_helper.h"
#include "platform/files.h"

namespace gleaner::collection {
namespace {

namespace fs = std::filesystem;

// Written as the "format" key; ReadManifest hands it back to its caller without checking it.
constexpr int kFormat = 1;

// UTC, RFC 3339 with milliseconds: "2026-01-02T03:04:05.678Z".
std::string utcMillis(std::chrono::system_clock::time_point t) {
  // Whole seconds go through the strftime-style formatter and the remainder is padded to three
  // digits, so 5.045 s past the minute prints as ":05.045Z".
  auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t - seconds).count();
  return fmt::format("{}.{:03d}Z", timefmt::Format(seconds, "%Y-%m-%dT%H:%M:%S", true), millis);
}

// The regular files below `folder`, links not followed; what cannot be read counts nothing.
uint64_t bytesBelow(const fs::path& folder) {
  // An unreadable folder measures 0 instead of failing, so the manifest can still be written.
  auto dir = platform::Dir::Open(folder.string());
  if (!dir.ok()) return 0;
  return fsutil::SizeBelow(*dir, {.max_depth = fsutil::kWorkFolderMaxDepth}).bytes;
}

// The ordered JSON type keeps the keys in the documented order, and written and left_out are
// emitted as arrays even when empty, so every key is always present.
json::ordered collectorJSON(const CollectorRecord& r) {
  json::ordered written = json::ordered::array();
  for (const WrittenEntry& w : r.written) {
    written.push_back({{"name", w.name}, {"type", w.folder ? "folder" : "file"}, {"bytes", w.bytes}});
  }
  json::ordered left_out = json::ordered::array();
  for (const fsutil::LeftOut& l : r.left_out) {
    left_out.push_back(
        {{"path", l.path}, {"bytes", l.bytes}, {"copied_bytes", l.copied_bytes}, {"reason", l.reason}});
  }
  return {{"name", r.name},
          {"outcome", OutcomeText(r.outcome)},
          {"error", r.error},
          {"started", utcMillis(r.started)},
          {"duration_ms", r.duration.count()},
          {"written", std::move(written)},
          {"left_out", std::move(left_out)}};
}

// The time of "2026-01-02T03:04:05.678Z"; the epoch when it does not read.
std::chrono::system_clock::time_point readUtcMillis(const std::string& text) {
  // All seven fields must scan, or the result is the epoch; year_month_day::ok also rejects
  // impossible dates such as month 13 or day 31 of a 30-day month.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &y, &mo, &d, &h, &mi, &s, &ms) != 7)
    return {};
  std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  if (!day.ok()) return {};
  return std::chrono::sys_days(day) + std::chrono::hours(h) + std::chrono::minutes(mi) +
         std::chrono::seconds(s) + std::chrono::milliseconds(ms);
}

// Returns `fallback` when the key is absent or holds another JSON type, so a hand-edited manifest
// reads as empty fields rather than throwing from get<T>.
template <typename T>
T field(const nlohmann::json& object, const char* key, T fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if constexpr (std::is_same_v<T, std::string>) {
    return it->is_string() ? it->get<std::string>() : fallback;
  } else if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->get<bool>() : fallback;
  } else {
    return it->is_number() ? it->get<T>() : fallback;
  }
}

std::vector<std::string> stringList(const nlohmann::json& object, const char* key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Inverts OutcomeText by trying each outcome in turn; an unknown text such as "failed" reads as
// kError.
Outcome outcomeFromText(const std::string& text) {
  for (Outcome o : {Outcome::kDone, Outcome::kError, Outcome::kSkipped, Outcome::kNotSupported,
                    Outcome::kTimedOut, Outcome::kInterrupted}) {
    if (OutcomeText(o) == text) return o;
  }
  return Outcome::kError;
}

// A missing outcome reads as "error"; written items that are not objects are skipped, and any type
// text other than "folder" counts as a file.
CollectorRecord readCollector(const nlohmann::json& c) {
  CollectorRecord r;
  r.name = field<std::string>(c, "name", "");
  r.outcome = outcomeFromText(field<std::string>(c, "outcome", "error"));
  r.error = field<std::string>(c, "error", "");
  r.started = readUtcMillis(field<std::string>(c, "started", ""));
  r.duration = std::chrono::milliseconds(field<int64_t>(c, "duration_ms", 0));
  auto written = c.find("written");
  if (written != c.end() && written->is_array()) {
    for (const auto& w : *written) {
      if (!w.is_object()) continue;
      r.written.push_back({field<std::string>(w, "name", ""), field<std::string>(w, "type", "") == "folder",
                           field<uint64_t>(w, "bytes", 0)});
    }
  }
  return r;
}

}  // namespace

std::string_view OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return "done";
    case Outcome::kError:
      return "error";
    case Outcome::kSkipped:
      return "skipped";
    case Outcome::kNotSupported:
      return "not supported";
    case Outcome::kTimedOut:
      return "timed out";
    case Outcome::kInterrupted:
      return "interrupted";
  }
  return "error";
}

Outcome OutcomeOf(const Status& status) {
  switch (status.kind()) {
    case Status::Kind::kOk:
      return Outcome::kDone;
    case Status::Kind::kSkipped:
      return Outcome::kSkipped;
    case Status::Kind::kNotSupported:
      return Outcome::kNotSupported;
    case Status::Kind::kTimeout:
      return Outcome::kTimedOut;
    case Status::Kind::kInterrupted:
      return Outcome::kInterrupted;
    // Every other failure kind counts as kError, which puts the collector on the failed list.
    default:
      return Outcome::kError;
  }
}

std::map<std::string, WrittenEntry> FolderEntries(const std::string& work_dir) {
  std::map<std::string, WrittenEntry> entries;
  std::error_code ec;
  // The error_code overloads make an unreadable folder, or a failing step, end the listing with
  // whatever was gathered instead of throwing.
  for (fs::directory_iterator it(work_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    WrittenEntry e;
    e.name = it->path().filename().string();
    std::error_code type_ec;
    // A link is listed as a 0-byte file and is not followed; a folder keeps 0 bytes here, and a
    // file whose size cannot be read also records 0.
    if (it->is_symlink(type_ec)) {
      e.bytes = 0;
    } else if (it->is_directory(type_ec)) {
      e.folder = true;
    } else {
      std::error_code size_ec;
      uintmax_t size = it->file_size(size_ec);
      e.bytes = size_ec ? 0 : size;
    }
    entries.emplace(e.name, std::move(e));
  }
  return entries;
}

std::vector<WrittenEntry> Written(const std::map<std::string, WrittenEntry>& before,
                                  const std::map<std::string, WrittenEntry>& after,
                                  const std::string& work_dir) {
  std::vector<WrittenEntry> written;
  for (const auto& [name, entry] : after) {
    auto it = before.find(name);
    // An entry identical in both listings is skipped; since folders always list with 0 bytes, a
    // folder present before compares equal even if files were added inside it. Before {a.txt:10}
    // and after {a.txt:12, dumps/} give a.txt at 12 bytes, then dumps at its measured size.
    if (it != before.end() && it->second == entry) continue;
    written.push_back(entry);
    if (entry.folder) written.back().bytes = bytesBelow(fs::path(work_dir) / name);
  }
  return written;
}

std::vector<std::string> FailedCollectors(const Manifest& manifest) {
  std::vector<std::string> failed;
  for (const CollectorRecord& r : manifest.collectors) {
    // Timed-out collectors count as failed along with errors; skipped, not supported and
    // interrupted ones do not.
    if (r.outcome == Outcome::kError || r.outcome == Outcome::kTimedOut) failed.push_back(r.name);
  }
  return failed;
}

std::string CollectorSummary(const Manifest& manifest) {
  size_t done = 0, skipped = 0, interrupted = 0;
  for (const CollectorRecord& r : manifest.collectors) {
    // Each comparison adds 1 or 0. With three done, one not supported and one timed out, the line
    // reads "Collectors: 3 done, 1 skipped, 1 failed: <name> (manifest.json says why)".
    done += r.outcome == Outcome::kDone;
    skipped += r.outcome == Outcome::kSkipped || r.outcome == Outcome::kNotSupported;
    interrupted += r.outcome == Outcome::kInterrupted;
  }
  std::string line = fmt::format("Collectors: {} done", done);
  if (skipped > 0) line += fmt::format(", {} skipped", skipped);
  if (interrupted > 0) line += fmt::format(", {} interrupted", interrupted);
  std::vector<std::string> failed = FailedCollectors(manifest);
  if (!failed.empty()) {
    line += fmt::format(", {} failed: {} ({} says why)", failed.size(), strings::Join(failed, ", "),
                        kManifestFileName);
  }
  return line;
}

std::string ManifestJSON(const Manifest& m) { return json::Indented(ManifestValue(m)) + "\n"; }

json::ordered ManifestValue(const Manifest& m) {
  json::ordered collectors = json::ordered::array();
  for (const CollectorRecord& r : m.collectors) collectors.push_back(collectorJSON(r));
  json::ordered runtime = {{"pid", m.runtime.Pid},
                           {"home", m.runtime.VornHome},
                           {"version", m.runtime.VornVersion},
                           {"java_version", m.runtime.JavaVersion}};
  // "failed" is recomputed from the records on every write rather than stored, and the command
  // line is masked only here, so the Manifest in memory keeps it as given.
  json::ordered doc = {{"format", kFormat},
                       {"tool", "gleaner"},
                       {"version", kVersion},
                       {"host", m.host},
                       {"command_line", redact::Arguments(m.command_line)},
                       {"started", utcMillis(m.started)},
                       {"ended", utcMillis(m.ended)},
                       {"interrupted", m.interrupted},
                       {"failed", FailedCollectors(m)},
                       {"runtime", std::move(runtime)},
                       {"notices", m.notices},
                       {"collectors", std::move(collectors)}};
  return doc;
}

Result<ManifestReading> ReadManifest(std::string_view text) {
  // Parsing without exceptions turns malformed text into a discarded value, which gets the same
  // error as valid JSON that is not an object, such as an array.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Status::Error("manifest: not a JSON object");
  ManifestReading r;
  // Format and tool version come back beside the manifest for the caller to judge; the "tool" key
  // is not read.
  r.format = field<int>(doc, "format", 0);
  r.tool_version = field<std::string>(doc, "version", "");
  Manifest& m = r.manifest;
  m.host = field<std::string>(doc, "host", "");
  m.command_line = stringList(doc, "command_line");
  m.started = readUtcMillis(field<std::string>(doc, "started", ""));
  m.ended = readUtcMillis(field<std::string>(doc, "ended", ""));
  m.interrupted = field<bool>(doc, "interrupted", false);
  auto runtime = doc.find("runtime");
  // A missing or non-object runtime leaves the VornProcess default-constructed; only these four
  // fields are restored.
  if (runtime != doc.end() && runtime->is_object()) {
    m.runtime.Pid = field<int32_t>(*runtime, "pid", 0);
    m.runtime.VornHome = field<std::string>(*runtime, "home", "");
    m.runtime.VornVersion = field<std::string>(*runtime, "version", "");
    m.runtime.JavaVersion = field<std::string>(*runtime, "java_version", "");
  }
  m.notices = stringList(doc, "notices");
  auto collectors = doc.find("collectors");
  if (collectors != doc.end() && collectors->is_array()) {
    for (const auto& c : *collectors) {
      if (c.is_object()) m.collectors.push_back(readCollector(c));
    }
  }
  return r;
}

// The file goes through collectors::saveToFile, so its path, mode and error text are whatever that
// function gives.
Result<std::string> WriteManifest(const Manifest& manifest, const std::string& work_dir) {
  return collectors::saveToFile(work_dir, std::string(kManifestFileName), ManifestJSON(manifest));
}

}  // namespace gleaner::collection
