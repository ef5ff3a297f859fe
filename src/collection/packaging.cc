#include "collection/packaging.h"

#include <filesystem>

#include "base/logger.h"
#include "base/strings.h"
#include "fsutil/size_text.h"
#include "fsutil/split.h"
#include "fsutil/zip.h"

namespace gleaner::collection {
namespace {

constexpr std::string_view kZipMessage = "Find the downloaded information in the ZIP {}";

// Zips the work folder next to itself; false (after logging the error) when that failed.
bool zipWorkFolder(const PackagingRequest& request, std::string* archive) {
  std::string parent = std::filesystem::path(request.work_dir).parent_path().string();
  fsutil::ZipResult zip = fsutil::Zip(request.work_dir, parent.empty() ? "." : parent, request.work_name);
  *archive = zip.path;
  if (!zip.status.ok()) {
    log::Error("{}", zip.status.message());
    return false;
  }
  return true;
}

}  // namespace

void PackageRunning(const PackagingRequest& request) {
  if (!request.compress) {
    log::Info("Find the downloaded information in the folder {}", request.work_name);
    return;
  }
  std::string archive;
  if (!zipWorkFolder(request, &archive)) return;
  if (request.split.empty()) {
    log::Info(fmt::runtime(kZipMessage), archive);
    return;
  }
  fsutil::SplitResult split = fsutil::splitFile(archive, fsutil::bytesSizeFromString(request.split));
  if (!split.status.ok()) {
    log::Error("Can't split zip file {}, {}", archive, split.status.message());
    log::Info(fmt::runtime(kZipMessage), archive);
    return;
  }
  if (split.chunks.empty()) {
    log::Info(fmt::runtime(kZipMessage), archive);
    return;
  }
  std::error_code ec;
  if (!std::filesystem::remove(archive, ec) || ec) {
    log::Warning("Can't remove file ZIP {}, {}", archive, ec ? ec.message() : "no such file");
  }
  log::Info("Find the downloaded information in the ZIP {} in chunks : {}", archive,
            strings::BracketList(split.chunks));
}

void PackageNotRunning(const PackagingRequest& request) {
  if (!request.compress) {
    log::Info("Find the downloaded information in the folder {}", request.work_name);
    return;
  }
  std::string archive;
  // After a failed zip there is no archive to point to; the error names the folder that stays.
  if (zipWorkFolder(request, &archive)) log::Info(fmt::runtime(kZipMessage), archive);
}

}  // namespace gleaner::collection
