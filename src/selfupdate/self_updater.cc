/*
 * Talks to the update service and installs what it offers. GetUpdate fetches the unsigned release
 * list, picks a release and builds its file URL. ApplyRelease and DownloadTo both go through
 * fetchVerified, which first gets and verifies the signed statement (FetchStatement) and then
 * downloads the file bounded and checked by that statement's size and digest (Download). The
 * verified temporary file is staged and moved over the program or to a target. Failure paths
 * remove the temporary download unless keepForManualCopy finds it intact, and transfer failures
 * are reclassified by transferFailure as interrupted or timed out.
 */
#include "selfupdate/self_updater.h"

#include <algorithm>

#include "base/logger.h"
#include "base/redact.h"
#include "net/https_client.h"
#include "selfupdate/signature.h"
#include "selfupdate/staged_file.h"

namespace gleaner::selfupdate {
namespace {

// Owner read, write and execute; group and others read and execute.
constexpr uint32_t kProgramMode = 0755;
// Named only in the timeout message, so the user knows which setting to change.
constexpr const char* kDownloadSetting = "GLEANER_DOWNLOAD_TIMEOUT";

using Clock = std::chrono::steady_clock;

// The options of every request for a release: its statement, signature and file.
net::RequestOptions downloadOptions(const UpdaterConfig& config, int64_t max_body, std::stop_token stop) {
  // Statement, signature and file share these options; only max_body differs, so each body has its
  // own bound.
  net::RequestOptions options;
  options.ca_file = config.ca_file;
  options.connect_timeout = config.connect_timeout;
  options.timeout = config.download_timeout;
  options.low_speed_bytes = config.low_speed_bytes;
  options.low_speed_time = config.low_speed_time;
  options.max_body = max_body;
  options.stop = std::move(stop);
  return options;
}

std::string durationText(std::chrono::milliseconds d) {
  // E.g. 120000 ms prints "120 s" and 1500 ms prints "1500 ms".
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

// Why a transfer that began at `start` failed with `cause`: a stop that was asked for, the
// download bound, or the cause itself.
Status transferFailure(const Status& cause, Clock::time_point start, const UpdaterConfig& config,
                       const std::stop_token& stop) {
  // A requested stop wins over the time bound, so a stop after the bound has passed is still
  // reported as kInterrupted.
  if (stop.stop_requested()) return Status::Make(Status::Kind::kInterrupted, "the download was interrupted");
  // A zero download_timeout turns this test off. Otherwise a failure at or after the bound since
  // start is reported as kTimeout instead of the transport's own error.
  if (config.download_timeout.count() > 0 && Clock::now() - start >= config.download_timeout) {
    return Status::Make(
        Status::Kind::kTimeout,
        fmt::format("the download did not end within {} ({} sets this bound in seconds, 0 for none)",
                    durationText(config.download_timeout), kDownloadSetting));
  }
  return cause;
}

}  // namespace

UpdaterConfig UpdaterConfigFrom(const settings::Settings& settings) {
  UpdaterConfig c;
  c.base_url = settings.update_url;
  c.ca_file = settings.ca_file;
  c.publisher = settings.update_publisher;
  c.signing_ca_file = settings.signing_ca_file;
  // Only the download bound is read from settings here; the other timeouts and size limits keep
  // UpdaterConfig's own values.
  c.download_timeout = settings::BoundOf(settings, settings::Bound::kDownload).limit;
  return c;
}

Result<std::string> ResolveProgram(platform::FileSystem& files) {
  Result<std::string> program = files.ExecutablePath();
  if (!program.ok()) return program.status().Wrap("getting executable location");
  // Checked as soon as the path is known, so a file replaced or removed since start-up is never
  // used as the install target.
  Status same = CheckStillTheProgram(files, *program);
  if (!same.ok()) return same;
  return program;
}

Status CheckStillTheProgram(platform::FileSystem& files, const std::string& program) {
  Result<bool> same = files.IsRunningProgram(program);
  if (!same.ok()) return same.status().Wrap("checking the program's file");
  // A successful check that answers false means the path now names another file.
  if (!*same)
    return Status::Errorf(
        "the program's file {} is no longer the running program: it was replaced or removed", program);
  return Status::Ok();
}

std::string VersionedName(const std::string& executable, std::string_view version) {
  // E.g. "/usr/bin/gleaner" and "2.8.0" give "/usr/bin/gleaner_v2.8.0".
  return fmt::format("{}_v{}", executable, version);
}

SelfUpdater::SelfUpdater(UpdaterConfig config, platform::FileSystem& files)
    : config_(std::move(config)), files_(files) {}

Result<std::optional<Release>> SelfUpdater::GetUpdate(std::string_view version, const Code& code) {
  // Refused before any request is sent.
  if (code.Product.empty())
    return Status::Errorf("code must have a product name, code {}", code.DebugString());
  // The service's address ends without "/" and the path begins with one: the request path
  // begins with two, as the service expects.
  const std::string url = fmt::format("{}/{}", config_.base_url, "/assets/latest");
  // Only the redacted form appears in error messages.
  const std::string shown = redact::Text(url);
  net::RequestOptions options;
  options.ca_file = config_.ca_file;
  options.headers = {{"Code", code.Header()}};
  // The connect timeout is capped by the query timeout, so connecting alone never outlasts the
  // whole query.
  options.connect_timeout = std::min(config_.connect_timeout, config_.query_timeout);
  options.timeout = config_.query_timeout;
  options.max_body = config_.max_list_size;
  Result<net::Response> r = net::Get(url, options);
  if (!r.ok()) return Status::Errorf("can't do request {}, {}", shown, r.status().message());
  if (r->status >= 400) return Status::Error("400 response while self-update");
  if (!r->body_error.ok()) return Status::Errorf("unmarshaling, {}", r->body_error.message());
  Result<std::vector<Release>> releases = ParseReleases(r->body);
  if (!releases.ok()) return Status::Errorf("unmarshaling, {}", releases.status().message());
  Result<std::optional<Release>> chosen = SelectRelease(*releases, version, code);
  // An error, or no release to offer, is passed back unchanged.
  if (!chosen.ok() || !chosen->has_value()) return chosen;
  Release& release = **chosen;
  // The path comes from the unsigned list and decides where the file, its statement and its
  // signature are fetched from, so it is checked before it is used.
  if (!IsSafeReleasePath(release.Path))
    return Status::Errorf("release {} has an unsafe path {:?}", release.Version, release.Path);
  // The URL is base_url followed directly by Path; the statement and signature URLs are made from
  // it by adding suffixes.
  release.URL = config_.base_url + release.Path;
  return chosen;
}

Result<std::string> SelfUpdater::fetchSmall(const std::string& url, int64_t max_size, std::stop_token stop) {
  const std::string shown = redact::Text(url);
  const Clock::time_point start = Clock::now();
  Result<net::Response> r = net::Get(url, downloadOptions(config_, max_size, stop));
  if (!r.ok()) return transferFailure(r.status(), start, config_, stop).Wrap("fetching " + shown);
  // Any status outside 2xx fails with the status line; transport and body failures go through
  // transferFailure instead.
  if (r->status < 200 || r->status >= 300) return Status::Errorf("fetching {}: {}", shown, r->status_line);
  if (!r->body_error.ok())
    return transferFailure(r->body_error, start, config_, stop).Wrap("fetching " + shown);
  return std::move(r->body);
}

Result<ReleaseStatement> SelfUpdater::FetchStatement(const Release& release, const Installation& installation,
                                                     std::stop_token stop) {
  const std::string url = release.URL + ".statement";
  const std::string shown = redact::Text(url);
  // Bounded by kMaxStatementSize, the same limit ParseReleaseStatement applies.
  Result<std::string> text = fetchSmall(url, kMaxStatementSize, stop);
  if (!text.ok()) return text.status();
  Result<std::string> signature = fetchSmall(url + ".sig", config_.max_signature_size, stop);
  if (!signature.ok()) return signature.status();
  // The signature is verified over the exact bytes fetched before any of them are parsed.
  Status verified = VerifyDetachedSignature(*text, *signature, {config_.publisher, config_.signing_ca_file});
  if (!verified.ok())
    return verified.Wrap(fmt::format("the signature of the release statement {} cannot be verified", shown));
  Result<ReleaseStatement> statement = ParseReleaseStatement(*text);
  if (!statement.ok())
    return statement.status().Wrap(fmt::format("the release statement {} is not valid", shown));
  // Compared with the version from the unsigned list, so the list cannot offer one version while
  // the statement describes another.
  Status fits = CheckReleaseStatement(*statement, installation, release.Version);
  if (!fits.ok()) return fits.Wrap(fmt::format("release {} is refused", release.Version));
  log::Debug("release statement: {} {} {}/{}, {} bytes, SHA-256 {}", statement->name, statement->version,
             statement->os, statement->arch, statement->size, statement->sha256);
  return statement;
}

Result<std::string> SelfUpdater::Download(const Release& release, const ReleaseStatement& statement,
                                          std::stop_token stop) {
  // 0600 keeps the incomplete file readable and writable by its owner alone.
  Result<platform::File> file = files_.CreateTemp(files_.TempFolder(), "update-", 0600);
  if (!file.ok()) return file.status().Wrap("creating temp file");
  const std::string path = file->path();
  // Every error after creation goes through fail, which closes and removes the temp file. A close
  // error is only logged, so the original error is the one returned.
  auto fail = [&](Status error) {
    if (Status closed = file->Close(); !closed.ok()) log::Debug("{}", closed.message());
    removeQuietly(path);
    return error;
  };

  log::Debug("fetch {:?}", redact::Text(release.URL));
  const Clock::time_point start = Clock::now();
  Result<net::Response> r =
      net::GetToFile(release.URL, downloadOptions(config_, statement.size, stop), *file);
  if (!r.ok()) return fail(transferFailure(r.status(), start, config_, stop).Wrap("fetching asset"));
  log::Debug("response {} – {} ({})", r->status_line, r->content_type, r->content_length.value_or(0));
  if (r->status < 200 || r->status >= 300) return fail(Status::Error(r->status_line));
  log::Debug("copy to {:?}", path);
  if (!r->body_error.ok())
    return fail(transferFailure(r->body_error, start, config_, stop).Wrap("copying body"));
  // A short body fails here even without a transfer error, e.g. 1000 received against 1024 stated.
  if (r->body_size != statement.size) {
    return fail(Status::Errorf("copying body: received {} bytes, the statement gives {}", r->body_size,
                               statement.size));
  }
  // Compared as strings, which is why the parser requires a lower-case digest.
  if (r->body_sha256 != statement.sha256) {
    return fail(Status::Errorf("the downloaded file does not match its statement: its SHA-256 is {}, not {}",
                               r->body_sha256, statement.sha256));
  }
  // Closed only after both checks pass; a close failure also removes the file.
  Status closed = file->Close();
  if (!closed.ok()) return fail(closed.Wrap("closing file"));
  // The caller owns the returned temporary file and must remove it.
  return path;
}

Result<std::pair<std::string, ReleaseStatement>> SelfUpdater::fetchVerified(const Release& release,
                                                                            const Installation& installation,
                                                                            std::stop_token stop) {
  // Nothing is downloaded until the statement's signature, syntax and fit with this installation
  // have been checked.
  Result<ReleaseStatement> statement = FetchStatement(release, installation, stop);
  if (!statement.ok()) return statement.status();
  Result<std::string> path = Download(release, *statement, stop);
  if (!path.ok()) return path.status().Wrap("downloading release");
  log::Debug("downloadFile: {}", *path);
  return std::make_pair(*path, *statement);
}

Status SelfUpdater::ApplyRelease(const Release& release, const Installation& installation,
                                 std::stop_token stop) {
  Result<std::pair<std::string, ReleaseStatement>> fetched = fetchVerified(release, installation, stop);
  if (!fetched.ok()) return fetched.status();
  const auto& [download, statement] = *fetched;
  const std::string& program = installation.program;
  Result<StagedFile> staged =
      StagedFile::Create(files_, download, program, {statement.size, statement.sha256}, kProgramMode);
  if (!staged.ok()) return keepForManualCopy(download, statement, program, staged.status());
  // The name was resolved when the update began; installing under it is right only while it still
  // names the program that runs (not a file someone else put there meanwhile).
  if (Status same = CheckStillTheProgram(files_, program); !same.ok()) {
    removeQuietly(download);
    return same;
  }
  // If replacing the program fails, the staged file goes to the versioned name beside it, which
  // the error asks the user to rename.
  Status replaced = staged->MoveTo(program);
  if (!replaced.ok()) {
    const std::string versioned = VersionedName(program, release.Version);
    Status kept = staged->MoveTo(versioned);
    if (!kept.ok()) return keepForManualCopy(download, statement, program, kept);
    // Once a copy exists under the versioned name, the download is no longer needed.
    removeQuietly(download);
    return replaced.Wrap(fmt::format("install error, try renaming the file {} to {}", versioned, program));
  }
  Status removed = files_.Remove(download);
  // After a successful install, a temp file that cannot be removed is still reported as an error.
  if (!removed.ok()) return removed.Wrap(fmt::format("removing downloaded temp file {}", download));
  return Status::Ok();
}

Status SelfUpdater::DownloadTo(const Release& release, const Installation& installation,
                               const std::string& target, std::stop_token stop) {
  Result<std::pair<std::string, ReleaseStatement>> fetched = fetchVerified(release, installation, stop);
  if (!fetched.ok()) return fetched.status();
  const auto& [download, statement] = *fetched;
  Result<StagedFile> staged =
      StagedFile::Create(files_, download, target, {statement.size, statement.sha256}, kProgramMode);
  // The download is removed whether or not staging and the move succeeded, so nothing is kept for
  // a manual copy here.
  Status result = staged.ok() ? staged->MoveTo(target) : staged.status();
  removeQuietly(download);
  return result;
}

Status SelfUpdater::keepForManualCopy(const std::string& download, const ReleaseStatement& statement,
                                      const std::string& program, const Status& cause) {
  // The download is kept only while it still has the signed size and digest. Otherwise it is
  // removed and the cause is returned without the manual-copy hint.
  Status intact = CheckFileContent(download, {statement.size, statement.sha256});
  if (!intact.ok()) {
    log::Debug("the download is not kept: {}", intact.message());
    removeQuietly(download);
    return cause;
  }
  return cause.Wrap(fmt::format("install error {}, try copying the file manually to {}", download, program));
}

void SelfUpdater::removeQuietly(const std::string& path) {
  Status removed = files_.Remove(path);
  // A failed removal is only logged at debug level, so it never replaces the error being returned.
  if (!removed.ok()) log::Debug("{}", removed.message());
}

}  // namespace gleaner::selfupdate
