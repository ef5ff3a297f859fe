/*
 * Finds the files that packaging left for a work folder and turns them, with the manifest, into
 * the run's closing line and its JSON result. FindBundle looks beside the folder for the sealed
 * zip, then the plain zip, each first as numbered chunks and then whole, and falls back to the
 * folder itself. ClosingLine and CollectionResult only read the Bundle it returns. Only regular
 * files count, so a link at an archive path is passed over.
 */
#include "collection/bundle_files.h"

#include <fmt/format.h>

#include <filesystem>

#include "fsutil/folder_helper.h"
#include "fsutil/size_text.h"
#include "fsutil/split.h"
#include "fsutil/zip.h"
#include "platform/files.h"

namespace gleaner::collection {
namespace {

// More chunks than any split writes; the search stops there.
constexpr int64_t kMaxChunks = 100000;
constexpr int kResultFormat = 1;

// The size of the regular file at `path` (a link is not one); nothing otherwise.
std::optional<uint64_t> regularFileBytes(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link reports as a link and is rejected here; a
  // missing path sets ec and gives nothing.
  std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return std::nullopt;
  uint64_t bytes = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return bytes;
}

// The chunks of `archive` in order, or the archive whole; empty when neither is there.
std::vector<BundleFile> archiveFiles(const std::string& archive) {
  std::vector<BundleFile> files;
  // The search ends at the first missing index, so with _chunk000, _chunk001 and _chunk003 present
  // only the first two are returned.
  for (int64_t i = 0; i < kMaxChunks; ++i) {
    std::string chunk = fsutil::ChunkName(archive, i);
    std::optional<uint64_t> bytes = regularFileBytes(chunk);
    if (!bytes) break;
    files.push_back({chunk, *bytes});
  }
  // Chunks take precedence: the whole archive is looked at only when chunk 0 is absent.
  if (!files.empty()) return files;
  if (std::optional<uint64_t> bytes = regularFileBytes(archive)) files.push_back({archive, *bytes});
  return files;
}

size_t countOf(const Manifest& m, std::initializer_list<Outcome> outcomes) {
  size_t n = 0;
  for (const CollectorRecord& r : m.collectors) {
    // Each match adds the bool as 1, so a record counts once per listed outcome it equals.
    for (Outcome o : outcomes) n += r.outcome == o;
  }
  return n;
}

}  // namespace

uint64_t Bundle::TotalBytes() const {
  uint64_t total = 0;
  for (const BundleFile& f : files) total += f.bytes;
  return total;
}

Bundle FindBundle(const std::string& work_dir) {
  Bundle bundle;
  bundle.work_dir = work_dir;
  const std::filesystem::path dir(work_dir);
  const std::string zip = fsutil::ZipPath(dir.parent_path().string(), dir.filename().string());
  // The sealed archive is tried first, so when both it and the plain zip exist, the sealed one is
  // reported.
  for (const std::string& archive : {zip + ".p7m", zip}) {
    bundle.files = archiveFiles(archive);
    if (!bundle.files.empty()) return bundle;
  }
  // When the folder cannot be opened either, files stays empty and ClosingLine reports that no
  // bundle was written.
  Result<platform::Dir> folder = platform::Dir::Open(work_dir);
  if (folder.ok()) {
    bundle.folder = true;
    bundle.files.push_back({work_dir, fsutil::SizeBelow(*folder).bytes});
  }
  return bundle;
}

std::string ClosingLine(const Bundle& bundle, const Manifest& manifest, std::chrono::milliseconds duration) {
  std::string line;
  const std::string size = fsutil::ByteSizeText(bundle.TotalBytes());
  if (bundle.files.empty()) {
    line = "No bundle was written";
  } else if (bundle.folder) {
    line = fmt::format("Bundle folder {} ({})", bundle.files.front().path, size);
  } else if (bundle.files.size() == 1) {
    line = fmt::format("Bundle {} ({})", bundle.files.front().path, size);
  } else {
    line = fmt::format("Bundle {} and {} more chunks ({} in all)", bundle.files.front().path,
                       bundle.files.size() - 1, size);
  }
  // Outcomes outside these lists and kDone, such as kInterrupted, fall in no count, so done,
  // failed and skipped can add up to less than the manifest's collectors.
  const size_t failed = countOf(manifest, {Outcome::kError, Outcome::kTimedOut});
  const size_t skipped = countOf(manifest, {Outcome::kSkipped, Outcome::kNotSupported});
  // Milliseconds become seconds with one decimal: 4260 ms prints as "4.3 s".
  return line +
         fmt::format(", made in {:.1f} s: {} done, {} failed, {} skipped; {} has each collector's outcome",
                     static_cast<double>(duration.count()) / 1000.0, countOf(manifest, {Outcome::kDone}),
                     failed, skipped, kManifestFileName);
}

json::ordered CollectionResult(const Bundle& bundle, const Manifest& manifest, const Status& packaged,
                               int signal, std::chrono::milliseconds duration) {
  json::ordered files = json::ordered::array();
  // Files keep the Bundle's order, so chunks appear first to last.
  for (const BundleFile& f : bundle.files) files.push_back({{"path", f.path}, {"bytes", f.bytes}});
  return {{"format", kResultFormat},
          {"host", manifest.host},
          {"work_folder", bundle.work_dir},
          {"bundle", std::move(files)},
          {"bundle_is_folder", bundle.folder},
          {"packaged", packaged.ok()},
          {"error", packaged.ok() ? "" : packaged.message()},
          {"signal", signal},
          {"duration_ms", duration.count()},
          {"manifest", ManifestValue(manifest)}};
}

}  // namespace gleaner::collection
