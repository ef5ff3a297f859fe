// SelfUpdater: the client of the tool's update service. It asks the service for the releases
// (GET <base>//assets/latest with the installation's Code in the "Code" header), picks a newer
// one for this system, downloads it with its detached signature (<URL>.sig), verifies the
// signature, and installs the verified file over the running program: through a temporary file
// in the program's own folder renamed onto it, or, when that rename fails, under a versioned
// name beside it ("gleaner_v2.8.0"). Every request is bounded (connection, slow transfer, body
// size; the release list also in whole). The operations log through the program's logger.
// One object belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "base/status.h"
#include "platform/file_system.h"
#include "selfupdate/code.h"
#include "selfupdate/release.h"

namespace gleaner::selfupdate {

// The largest release file the updater downloads, whatever the service states.
inline constexpr int64_t kMaxReleaseSize = int64_t{512} << 20;

struct UpdaterConfig {
  std::string base_url;         // HTTPS base address of the service, no trailing "/"
  std::string ca_file;          // extra trusted CA certificates (PEM) for HTTPS; empty: none
  std::string publisher;        // the organisation (O) a release's signer must carry
  std::string signing_ca_file;  // extra trusted roots (PEM) for signatures; empty: none
  std::chrono::milliseconds query_timeout{5000};     // the release list, whole request
  std::chrono::milliseconds connect_timeout{10000};  // every request (the list: at most query_timeout)
  std::chrono::seconds low_speed_time{30};           // downloads: abort after this long ...
  int64_t low_speed_bytes = 1024;                    // ... below this many bytes per second
  int64_t max_list_size = 1 << 20;                   // release list body
  int64_t max_signature_size = 64 << 10;             // signature file
};

// The configuration from the settings: update address, CA file, publisher and signing CA file.
UpdaterConfig UpdaterConfigFrom(const settings::Settings& settings);

class SelfUpdater {
 public:
  // `files` must outlive the updater.
  SelfUpdater(UpdaterConfig config, platform::FileSystem& files);

  // Asks the service. Returns the first qualifying release (see SelectRelease) with its URL set
  // to the base address followed by its Path, or nothing when no newer release fits. Errors:
  // "code must have a product name, code <record>"; "can't do request <address>, <cause>";
  // "400 response while self-update" (any status of 400 or more); "unmarshaling, <cause>" (also
  // for a body that could not be read whole); SelectRelease's errors; "release <version> has an
  // unsafe path <path>" when the chosen release's Path fails IsSafeReleasePath.
  Result<std::optional<Release>> GetUpdate(std::string_view version, const Code& code);

  // Downloads the release's file to a new private file "update-<digits>" in the temporary
  // folder and returns its path. The body must have the release's Size (when positive) and at
  // most kMaxReleaseSize bytes. Errors (the file is removed): "creating temp file: <cause>";
  // "fetching asset: <cause>"; the status line ("404 Not Found") for any answer but 2xx;
  // "copying body: <cause>"; "closing file: <cause>".
  Result<std::string> Download(const Release& release);

  // Verifies the downloaded file `path` against the release's signature (<URL>.sig) and returns
  // the SHA-256 of the verified bytes. On failure the file is removed and the error reads
  // "the signature of <path> cannot be verified: <cause>".
  Result<std::string> VerifyDownload(const Release& release, const std::string& path);

  // Downloads, verifies and installs the release over the running program. Errors:
  // "downloading release: <cause>"; VerifyDownload's; "getting executable location: <cause>";
  // the staging's errors (see StagedFile); when the rename over the program fails and the
  // verified file was moved to the versioned name instead: "install error, try renaming the
  // file <versioned> to <program>: <rename cause>"; when that rename failed too: "install error
  // <download>, try copying the file manually to <program>: <cause>" (the verified download is
  // kept for that); "removing downloaded temp file <path>: <cause>".
  Status ApplyRelease(const Release& release);

  // Downloads and verifies the release and puts it at `target` through a temporary file beside
  // it, with mode 0755. Errors: Download's, VerifyDownload's and the staging's; "rename ...".
  // Nothing but `target` is left behind.
  Status DownloadTo(const Release& release, const std::string& target);

 private:
  // Downloads and verifies; the download's path and the verified digest.
  Result<std::pair<std::string, std::string>> fetchVerified(const Release& release);
  void removeQuietly(const std::string& path);

  UpdaterConfig config_;
  platform::FileSystem& files_;
};

// The name the new version takes beside the program when it cannot replace it: the program's
// path + "_v" + the version ("/opt/gleaner/gleaner" and "2.8.0" give "/opt/gleaner/gleaner_v2.8.0").
std::string VersionedName(const std::string& executable, std::string_view version);

}  // namespace gleaner::selfupdate
