#include "collection/packaging.h"

#include <filesystem>

#include "base/logger.h"
#include "base/strings.h"
#include "fsutil/folder_helper.h"
#include "fsutil/size_text.h"
#include "fsutil/split.h"
#include "fsutil/zip.h"
#include "platform/files.h"

namespace gleaner::collection {
namespace {

constexpr std::string_view kZipMessage = "Find the downloaded information in the ZIP {}";

// What each entry adds to a zip besides its data: the local and central records with the name
// twice, a data descriptor, and 64-bit extra fields.
constexpr uint64_t kZipEntryRoom = 512;
// The archive's end records, and room to spare.
constexpr uint64_t kZipEndRoom = 64 * 1024;

// Refuses to start a zip of the work folder that may not fit in the free space of the file system
// that takes it (the folder's parent).
Status checkRoomForZip(platform::System& system, const PackagingRequest& request, const std::string& parent) {
  auto dir = platform::Dir::Open(request.work_dir);
  if (!dir.ok()) return Status::Ok();  // the zip step says why the folder cannot be read
  const fsutil::TreeSize size = fsutil::SizeBelow(*dir, {.max_depth = fsutil::kWorkFolderMaxDepth});
  const uint64_t need = ZipRoomNeeded(size.bytes, size.files);
  Result<platform::DiskSpace> space = system.DiskSpaceOf(parent);
  if (!space.ok()) {
    log::Warning("The free space for the zip is not known: {}", space.status().message());
    return Status::Ok();
  }
  if (space->free_for_user >= need) return Status::Ok();
  Status refused = Status::Errorf(
      "Not enough free space to zip {}: {} free on its file system, the zip may need {} ({} in {} files); "
      "free some space, choose another working folder (-w) or keep the folder as it is (--compress=false)",
      request.work_dir, fsutil::ByteSizeText(space->free_for_user), fsutil::ByteSizeText(need),
      fsutil::ByteSizeText(size.bytes), size.files);
  log::Error("{}", refused.message());
  return refused;
}

// Zips the work folder next to itself; the zip's error (after logging it) when that failed or was
// refused.
Status zipWorkFolder(platform::System& system, const PackagingRequest& request, std::string* archive) {
  std::string parent = std::filesystem::path(request.work_dir).parent_path().string();
  if (parent.empty()) parent = ".";
  *archive = fsutil::ZipPath(parent, request.work_name);
  if (Status room = checkRoomForZip(system, request, parent); !room.ok()) return room;
  fsutil::ZipResult zip = fsutil::Zip(request.work_dir, parent, request.work_name);
  *archive = zip.path;
  if (!zip.status.ok()) log::Error("{}", zip.status.message());
  return zip.status;
}

}  // namespace

uint64_t ZipRoomNeeded(uint64_t bytes, uint64_t files) {
  return bytes + bytes / 1000 + files * kZipEntryRoom + kZipEndRoom;
}

Status PackageRunning(platform::System& system, const PackagingRequest& request) {
  if (!request.compress) {
    log::Info("Find the downloaded information in the folder {}", request.work_name);
    return Status::Ok();
  }
  std::string archive;
  if (Status zipped = zipWorkFolder(system, request, &archive); !zipped.ok()) return zipped;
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

Status PackageNotRunning(platform::System& system, const PackagingRequest& request) {
  if (!request.compress) {
    log::Info("Find the downloaded information in the folder {}", request.work_name);
    return Status::Ok();
  }
  std::string archive;
  // After a failed zip there is no archive to point to; the error names the folder that stays.
  Status zipped = zipWorkFolder(system, request, &archive);
  if (zipped.ok()) log::Info(fmt::runtime(kZipMessage), archive);
  return zipped;
}

}  // namespace gleaner::collection
