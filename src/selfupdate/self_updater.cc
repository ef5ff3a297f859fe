#include "selfupdate/self_updater.h"

#include <algorithm>

#include "base/logger.h"
#include "base/redact.h"
#include "net/https_client.h"
#include "selfupdate/signature.h"
#include "selfupdate/staged_file.h"

namespace gleaner::selfupdate {
namespace {

constexpr uint32_t kProgramMode = 0755;

// What the installed copy must hold: the release's size (when the service gave one) and the
// bytes whose signature was verified.
ExpectedContent expectedCopy(const Release& release, const std::string& sha256) {
  return {release.Size > 0 ? release.Size : -1, sha256};
}

}  // namespace

UpdaterConfig UpdaterConfigFrom(const settings::Settings& settings) {
  UpdaterConfig c;
  c.base_url = settings.update_url;
  c.ca_file = settings.ca_file;
  c.publisher = settings.update_publisher;
  c.signing_ca_file = settings.signing_ca_file;
  return c;
}

std::string VersionedName(const std::string& executable, std::string_view version) {
  return fmt::format("{}_v{}", executable, version);
}

SelfUpdater::SelfUpdater(UpdaterConfig config, platform::FileSystem& files)
    : config_(std::move(config)), files_(files) {}

Result<std::optional<Release>> SelfUpdater::GetUpdate(std::string_view version, const Code& code) {
  if (code.Product.empty())
    return Status::Errorf("code must have a product name, code {}", code.DebugString());
  // The service's address ends without "/" and the path begins with one: the request path
  // begins with two, as the service expects.
  const std::string url = fmt::format("{}/{}", config_.base_url, "/assets/latest");
  const std::string shown = redact::Text(url);
  net::RequestOptions options;
  options.ca_file = config_.ca_file;
  options.headers = {{"Code", code.Header()}};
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
  if (!chosen.ok() || !chosen->has_value()) return chosen;
  Release& release = **chosen;
  if (!IsSafeReleasePath(release.Path))
    return Status::Errorf("release {} has an unsafe path {:?}", release.Version, release.Path);
  release.URL = config_.base_url + release.Path;
  return chosen;
}

Result<std::string> SelfUpdater::Download(const Release& release) {
  if (release.Size > kMaxReleaseSize)
    return Status::Errorf("fetching asset: the release has {} bytes, more than the {} accepted", release.Size,
                          kMaxReleaseSize);
  Result<platform::File> file = files_.CreateTemp(files_.TempFolder(), "update-", 0600);
  if (!file.ok()) return file.status().Wrap("creating temp file");
  const std::string path = file->path();
  auto fail = [&](Status error) {
    if (Status closed = file->Close(); !closed.ok()) log::Debug("{}", closed.message());
    removeQuietly(path);
    return error;
  };

  log::Debug("fetch {:?}", redact::Text(release.URL));
  net::RequestOptions options;
  options.ca_file = config_.ca_file;
  options.connect_timeout = config_.connect_timeout;
  options.low_speed_bytes = config_.low_speed_bytes;
  options.low_speed_time = config_.low_speed_time;
  options.max_body = release.Size > 0 ? release.Size : kMaxReleaseSize;
  Result<net::Response> r = net::GetToFile(release.URL, options, *file);
  if (!r.ok()) return fail(r.status().Wrap("fetching asset"));
  log::Debug("response {} – {} ({})", r->status_line, r->content_type, r->content_length.value_or(0));
  if (r->status < 200 || r->status >= 300) return fail(Status::Error(r->status_line));
  log::Debug("copy to {:?}", path);
  if (!r->body_error.ok()) return fail(r->body_error.Wrap("copying body"));
  if (release.Size > 0 && r->body_size != release.Size)
    return fail(
        Status::Errorf("copying body: received {} bytes, the release has {}", r->body_size, release.Size));
  Status closed = file->Close();
  if (!closed.ok()) return fail(closed.Wrap("closing file"));
  return path;
}

Result<std::string> SelfUpdater::VerifyDownload(const Release& release, const std::string& path) {
  auto fail = [&](const Status& cause) {
    removeQuietly(path);
    return Status::Errorf("the signature of {} cannot be verified: {}", path, cause.message());
  };
  net::RequestOptions options;
  options.ca_file = config_.ca_file;
  options.connect_timeout = config_.connect_timeout;
  options.low_speed_bytes = config_.low_speed_bytes;
  options.low_speed_time = config_.low_speed_time;
  options.max_body = config_.max_signature_size;
  const std::string url = release.URL + ".sig";
  Result<net::Response> sig = net::Get(url, options);
  if (!sig.ok()) return fail(sig.status().Wrap("fetching " + redact::Text(url)));
  if (sig->status < 200 || sig->status >= 300)
    return fail(Status::Errorf("fetching {}: {}", redact::Text(url), sig->status_line));
  if (!sig->body_error.ok()) return fail(sig->body_error.Wrap("fetching " + redact::Text(url)));
  Result<std::string> verified =
      VerifyDetachedSignature(path, sig->body, {config_.publisher, config_.signing_ca_file});
  if (!verified.ok()) return fail(verified.status());
  return verified;
}

Result<std::pair<std::string, std::string>> SelfUpdater::fetchVerified(const Release& release) {
  Result<std::string> path = Download(release);
  if (!path.ok()) return path.status().Wrap("downloading release");
  Result<std::string> sha256 = VerifyDownload(release, *path);
  if (!sha256.ok()) return sha256.status();
  log::Debug("downloadFile: {}", *path);
  return std::make_pair(*path, *sha256);
}

Status SelfUpdater::ApplyRelease(const Release& release) {
  Result<std::pair<std::string, std::string>> fetched = fetchVerified(release);
  if (!fetched.ok()) return fetched.status();
  const auto& [download, sha256] = *fetched;
  Result<std::string> executable = files_.ExecutablePath();
  if (!executable.ok()) {
    removeQuietly(download);
    return executable.status().Wrap("getting executable location");
  }
  Result<StagedFile> staged =
      StagedFile::Create(files_, download, *executable, expectedCopy(release, sha256), kProgramMode);
  if (!staged.ok()) {
    removeQuietly(download);
    return staged.status();
  }
  Status replaced = staged->MoveTo(*executable);
  if (!replaced.ok()) {
    const std::string versioned = VersionedName(*executable, release.Version);
    Status kept = staged->MoveTo(versioned);
    if (!kept.ok()) {
      // The verified download stays where the message says, for a manual copy.
      return kept.Wrap(
          fmt::format("install error {}, try copying the file manually to {}", download, *executable));
    }
    removeQuietly(download);
    return replaced.Wrap(
        fmt::format("install error, try renaming the file {} to {}", versioned, *executable));
  }
  Status removed = files_.Remove(download);
  if (!removed.ok()) return removed.Wrap(fmt::format("removing downloaded temp file {}", download));
  return Status::Ok();
}

Status SelfUpdater::DownloadTo(const Release& release, const std::string& target) {
  Result<std::pair<std::string, std::string>> fetched = fetchVerified(release);
  if (!fetched.ok()) return fetched.status();
  const auto& [download, sha256] = *fetched;
  Result<StagedFile> staged =
      StagedFile::Create(files_, download, target, expectedCopy(release, sha256), kProgramMode);
  Status result = staged.ok() ? staged->MoveTo(target) : staged.status();
  removeQuietly(download);
  return result;
}

void SelfUpdater::removeQuietly(const std::string& path) {
  Status removed = files_.Remove(path);
  if (!removed.ok()) log::Debug("{}", removed.message());
}

}  // namespace gleaner::selfupdate
