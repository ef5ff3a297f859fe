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

// Zips the work folder next to itself; the zip's error (after logging it) when that failed.
Status zipWorkFolder(const PackagingRequest& request, std::string* archive) {
  std::string parent = std::filesystem::path(request.work_dir).parent_path().string();
  fsutil::ZipResult zip = fsutil::Zip(request.work_dir, parent.empty() ? "." : parent, request.work_name);
  *archive = zip.path;
  if (!zip.status.ok()) log::Error("{}", zip.status.message());
  return zip.status;
}

}  // namespace

Status PackageRunning(const PackagingRequest& request) {
  if (!request.compress) {
    log::Info("Find the downloaded information in the folder {}", request.work_name);
    return Status::Ok();
  }
  std::string archive;
  if (Status zipped = zipWorkFolder(request, &archive); !zipped.ok()) return zipped;
  if (request.split.empty()) {
    log::Info(fmt::runtime(kZipMessage), archive);
    return Status::Ok();
  }
  fsutil::SplitResult split = fsutil::splitFile(archive, fsutil::bytesSizeFromString(request.split));
  if (!split.status.ok()) {
    log::Error("Can't split zip file {}, {}", archive, split.status.message());
    log::Info(fmt::runtime(kZipMessage), archive);
    return Status::Ok();
  }
  if (split.chunks.empty()) {
    log::Info(fmt::runtime(kZipMessage), archive);
    return Status::Ok();
  }
  std::error_code ec;
  if (!std::filesystem::remove(archive, ec) || ec) {
    log::Warning("Can't remove file ZIP {}, {}", archive, ec ? ec.message() : "no such file");
  }
  log::Info("Find the downloaded information in the ZIP {} in chunks : {}", archive,
            strings::BracketList(split.chunks));
  return Status::Ok();
}

Status PackageNotRunning(const PackagingRequest& request) {
  if (!request.compress) {
    log::Info("Find the downloaded information in the folder {}", request.work_name);
    return Status::Ok();
  }
  std::string archive;
  // After a failed zip there is no archive to point to; the error names the folder that stays.
  Status zipped = zipWorkFolder(request, &archive);
  if (zipped.ok()) log::Info(fmt::runtime(kZipMessage), archive);
  return zipped;
}

}  // namespace gleaner::collection
