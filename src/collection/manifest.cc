#include "collection/manifest.h"

#include <filesystem>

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

constexpr int kFormat = 1;

// UTC, RFC 3339 with milliseconds: "2026-01-02T03:04:05.678Z".
std::string utcMillis(std::chrono::system_clock::time_point t) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t - seconds).count();
  return fmt::format("{}.{:03d}Z", timefmt::Format(seconds, "%Y-%m-%dT%H:%M:%S", true), millis);
}

// The regular files below `folder`, links not followed; what cannot be read counts nothing.
uint64_t bytesBelow(const fs::path& folder) {
  auto dir = platform::Dir::Open(folder.string());
  if (!dir.ok()) return 0;
  return fsutil::SizeBelow(*dir, {.max_depth = fsutil::kWorkFolderMaxDepth}).bytes;
}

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
    default:
      return Outcome::kError;
  }
}

std::map<std::string, WrittenEntry> FolderEntries(const std::string& work_dir) {
  std::map<std::string, WrittenEntry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(work_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    WrittenEntry e;
    e.name = it->path().filename().string();
    std::error_code type_ec;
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
    if (it != before.end() && it->second == entry) continue;
    written.push_back(entry);
    if (entry.folder) written.back().bytes = bytesBelow(fs::path(work_dir) / name);
  }
  return written;
}

std::vector<std::string> FailedCollectors(const Manifest& manifest) {
  std::vector<std::string> failed;
  for (const CollectorRecord& r : manifest.collectors) {
    if (r.outcome == Outcome::kError || r.outcome == Outcome::kTimedOut) failed.push_back(r.name);
  }
  return failed;
}

std::string CollectorSummary(const Manifest& manifest) {
  size_t done = 0, skipped = 0, interrupted = 0;
  for (const CollectorRecord& r : manifest.collectors) {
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

std::string ManifestJSON(const Manifest& m) {
  json::ordered collectors = json::ordered::array();
  for (const CollectorRecord& r : m.collectors) collectors.push_back(collectorJSON(r));
  json::ordered runtime = {{"pid", m.runtime.Pid},
                           {"home", m.runtime.VornHome},
                           {"version", m.runtime.VornVersion},
                           {"java_version", m.runtime.JavaVersion}};
  json::ordered doc = {{"format", kFormat},
                       {"tool", "gleaner"},
                       {"version", kVersion},
                       {"command_line", redact::Arguments(m.command_line)},
                       {"started", utcMillis(m.started)},
                       {"ended", utcMillis(m.ended)},
                       {"interrupted", m.interrupted},
                       {"failed", FailedCollectors(m)},
                       {"runtime", std::move(runtime)},
                       {"notices", m.notices},
                       {"collectors", std::move(collectors)}};
  return json::Indented(doc) + "\n";
}

Result<std::string> WriteManifest(const Manifest& manifest, const std::string& work_dir) {
  return collectors::saveToFile(work_dir, std::string(kManifestFileName), ManifestJSON(manifest));
}

}  // namespace gleaner::collection
