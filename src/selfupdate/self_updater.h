// SelfUpdater: the client of the tool's update service. It asks the service for the releases
// (GET <base>//assets/latest with the installation's Code in the "Code" header) and picks a newer
// one for this system. Before it downloads a release it fetches the release's signed statement
// (<URL>.statement and its detached signature <URL>.statement.sig), verifies the signature and
// checks that the statement names this product, system and architecture and a version newer than
// the running one; the file is then downloaded to the size the statement gives and must have its
// SHA-256. A verified file is installed over the running program: through a temporary file in the
// program's own folder renamed onto it, or, when that rename fails, under a versioned name beside
// it ("gleaner_v2.8.0"). Every request is bounded (connection, slow transfer, body size; the
// release list and each download also in whole) and can be stopped through a stop token, and a
// download that fails or is stopped leaves no file behind. The operations log through the
// program's logger. One object belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/settings.h"
#include "base/status.h"
#include "platform/file_system.h"
#include "selfupdate/code.h"
#include "selfupdate/release.h"
#include "selfupdate/release_statement.h"

namespace gleaner::selfupdate {

struct UpdaterConfig {
  std::string base_url;         // HTTPS base address of the service, no trailing "/"
  std::string ca_file;          // extra trusted CA certificates (PEM) for HTTPS; empty: none
  std::string publisher;        // the organisation (O) a release's signer must carry
  std::string signing_ca_file;  // extra trusted roots (PEM) for signatures; empty: none
  std::chrono::milliseconds query_timeout{5000};     // the release list, whole request
  std::chrono::milliseconds download_timeout{0};     // a release's statement and file, each whole; 0: none
  std::chrono::milliseconds connect_timeout{10000};  // every request (the list: at most query_timeout)
  std::chrono::seconds low_speed_time{30};           // downloads: abort after this long ...
  int64_t low_speed_bytes = 1024;                    // ... below this many bytes per second
  int64_t max_list_size = 1 << 20;                   // release list body
  int64_t max_signature_size = 64 << 10;             // signature file
};

// The configuration from the settings: update address, CA file, publisher, signing CA file and the
// download bound (GLEANER_DOWNLOAD_TIMEOUT).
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

  // Fetches the release's statement (<URL>.statement, at most kMaxStatementSize bytes) and its
  // signature (<URL>.statement.sig), verifies the signature as the publisher's (see
  // VerifyDetachedSignature), parses the statement and checks it against `installation` and the
  // offered release (see CheckReleaseStatement). Errors: "fetching <url>: <cause>" (the status line
  // for any answer but 2xx); "the signature of the release statement <url> cannot be verified:
  // <cause>"; "the release statement <url> is not valid: <cause>"; "release <version> is refused:
  // <cause>"; kInterrupted when `stop` was requested.
  Result<ReleaseStatement> FetchStatement(const Release& release, const Installation& installation,
                                          std::stop_token stop = {});

  // Downloads the release's file to a new private file "update-<digits>" in the temporary folder
  // and returns its path. The body must have exactly the statement's size and SHA-256, and the
  // whole transfer must end within the download bound. Errors (the file is removed): "creating
  // temp file: <cause>"; "fetching asset: <cause>"; the status line ("404 Not Found") for any
  // answer but 2xx; "copying body: <cause>"; "the download did not end within <n> s
  // (GLEANER_DOWNLOAD_TIMEOUT ...)" (kTimeout); "the download was interrupted" (kInterrupted,
  // when `stop` was requested); "the downloaded file does not match its statement: <cause>";
  // "closing file: <cause>".
  Result<std::string> Download(const Release& release, const ReleaseStatement& statement,
                               std::stop_token stop = {});

  // Checks the statement, downloads and installs the release over installation.program. Errors:
  // FetchStatement's; "downloading release: <Download's cause>"; the program's file was replaced
  // or removed since the update began (see CheckStillTheProgram; nothing is installed); when the
  // program's folder cannot take the new file: "install error <download>, try copying the file
  // manually to <program>: <cause>" (the verified download is kept for that); when the rename over
  // the program fails and the verified file was moved to the versioned name instead: "install
  // error, try renaming the file <versioned> to <program>: <rename cause>"; when that rename failed
  // too: "install error <download>, try copying the file manually to <program>: <cause>" (the
  // download is kept); "removing downloaded temp file <path>: <cause>".
  Status ApplyRelease(const Release& release, const Installation& installation, std::stop_token stop = {});

  // Checks the statement, downloads the release and puts it at `target` through a temporary file
  // beside it, with mode 0755. Errors: FetchStatement's, Download's and the staging's; "rename
  // ...". Nothing but `target` is left behind.
  Status DownloadTo(const Release& release, const Installation& installation, const std::string& target,
                    std::stop_token stop = {});

 private:
  // Fetches and checks the statement, then downloads the file it describes; the download's path
  // and the statement.
  Result<std::pair<std::string, ReleaseStatement>> fetchVerified(const Release& release,
                                                                 const Installation& installation,
                                                                 std::stop_token stop);
  // Fetches a small file (a statement, a signature) whole.
  Result<std::string> fetchSmall(const std::string& url, int64_t max_size, std::stop_token stop);
  // The verified download could not be installed because of `cause`: keeps it for a manual copy
  // when it still holds the verified bytes, and says so; removes it otherwise.
  Status keepForManualCopy(const std::string& download, const ReleaseStatement& statement,
                           const std::string& program, const Status& cause);
  void removeQuietly(const std::string& path);

  UpdaterConfig config_;
  platform::FileSystem& files_;
};

// The running program's file, resolved once when an update begins: the path of the running
// executable, which must still be the running program's file (see CheckStillTheProgram). Errors:
// "getting executable location: <cause>"; CheckStillTheProgram's.
Result<std::string> ResolveProgram(platform::FileSystem& files);

// Whether `program` is still the running program's own file. Errors: "the program's file
// <program> is no longer the running program: it was replaced or removed"; "checking the
// program's file: <cause>".
Status CheckStillTheProgram(platform::FileSystem& files, const std::string& program);

// The name the new version takes beside the program when it cannot replace it: the program's
// path + "_v" + the version ("/opt/gleaner/gleaner" and "2.8.0" give "/opt/gleaner/gleaner_v2.8.0").
std::string VersionedName(const std::string& executable, std::string_view version);

}  // namespace gleaner::selfupdate
