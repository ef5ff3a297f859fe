#include "collection/packaging.h"

#include <filesystem>

#include "base/logger.h"
#include "base/strings.h"
#include "fsutil/folder_helper.h"
#include "fsutil/paths.h"
#include "fsutil/size_text.h"
#include "fsutil/split.h"
#include "fsutil/zip.h"
#include "platform/files.h"
#include "seal/sealer.h"

namespace gleaner::collection {
namespace {

constexpr std::string_view kZipMessage = "Find the downloaded information in the {} {}";
constexpr std::string_view kChunksMessage = "Find the downloaded information in the {} {} in chunks : {}";

// What the closing line calls the archive.
std::string_view archiveKind(const PackagingRequest& request) {
  return request.recipients.empty() ? "ZIP" : "sealed ZIP";
}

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

// After a failed seal: moves the plain zip into a new private folder of the work folder's name, and
// returns the failure that says where it is.
Status keepPlainZip(const PackagingRequest& request, const std::string& zip, const Status& cause) {
  const std::string kept =
      fsutil::JoinPath({request.work_dir, std::filesystem::path(zip).filename().string()});
  Result<bool> made = platform::MakeNewPrivateFolder(request.work_dir);
  Status moved = !made.ok() ? made.status()
                 : !*made   ? Status::Errorf("mkdir {}: the name is taken", request.work_dir)
                            : platform::RenameNoReplace(zip, kept);
  Status failed =
      moved.ok()
          ? Status::Errorf("The bundle is not sealed: {}; the plain zip stays in the private folder {}: {}",
                           cause.message(), request.work_dir, kept)
          : Status::Errorf("The bundle is not sealed: {}; the plain zip stays as {} ({})", cause.message(),
                           zip, moved.message());
  if (!moved.ok() && made.ok() && *made) {
    std::error_code ec;
    std::filesystem::remove(request.work_dir, ec);
  }
  log::Error("{}", failed.message());
  return failed;
}

// Seals the zip at `*archive` for the request's recipients and removes the plain zip; `*archive`
// then names the sealed file. Nothing to do without recipients.
Status sealArchive(const PackagingRequest& request, std::string* archive) {
  if (request.recipients.empty()) return Status::Ok();
  log::Info("Sealing the ZIP {} for {} recipient(s)", *archive, request.recipients.size());
  Result<seal::SealedFile> sealed = seal::SealFile(*archive, request.recipients);
  if (!sealed.ok()) return keepPlainZip(request, *archive, sealed.status());
  std::error_code ec;
  if (!std::filesystem::remove(*archive, ec) || ec) {
    std::filesystem::remove(sealed->path, ec);
    return keepPlainZip(
        request, *archive,
        Status::Errorf("can't remove the plain zip {}: {}", *archive, ec ? ec.message() : "no such file"));
  }
  log::Debug("Sealed {} ({} bytes) for {} recipient(s): {} ({} bytes)", *archive, sealed->plain_size,
             request.recipients.size(), sealed->path, sealed->size);
  *archive = sealed->path;
  return Status::Ok();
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
  if (Status sealed = sealArchive(request, &archive); !sealed.ok()) return sealed;
  const std::string_view kind = archiveKind(request);
  if (request.split.empty()) {
    log::Info(fmt::runtime(kZipMessage), kind, archive);
    return Status::Ok();
  }
  fsutil::SplitResult split = fsutil::splitFile(archive, fsutil::bytesSizeFromString(request.split));
  if (!split.status.ok()) {
    log::Error("Can't split zip file {}, {}", archive, split.status.message());
    log::Info(fmt::runtime(kZipMessage), kind, archive);
    return Status::Ok();
  }
  if (split.chunks.empty()) {
    log::Info(fmt::runtime(kZipMessage), kind, archive);
    return Status::Ok();
  }
  std::error_code ec;
  if (!std::filesystem::remove(archive, ec) || ec) {
    log::Warning("Can't remove file ZIP {}, {}", archive, ec ? ec.message() : "no such file");
  }
  log::Info(fmt::runtime(kChunksMessage), kind, archive, strings::BracketList(split.chunks));
  return Status::Ok();
}

Status PackageNotRunning(platform::System& system, const PackagingRequest& request) {
  if (!request.compress) {
    log::Info("Find the downloaded information in the folder {}", request.work_name);
    return Status::Ok();
  }
  std::string archive;
  // After a failed zip there is no archive to point to; the error names the folder that stays.
  if (Status zipped = zipWorkFolder(system, request, &archive); !zipped.ok()) return zipped;
  if (Status sealed = sealArchive(request, &archive); !sealed.ok()) return sealed;
  log::Info(fmt::runtime(kZipMessage), archiveKind(request), archive);
  return Status::Ok();
}

}  // namespace gleaner::collection
