/*
 * Fetches, checks and runs the patch-checking jar. SourceFromSettings builds a ToolSource whose
 * lower-cased digest every later step compares against. PrepareTool first tries to copy the jar
 * already in the work folder into a fresh private folder through PrivateCopy::Make; on any failure
 * it downloads the jar with downloadPatchingToolJar and copies it again. executePatchingTool runs
 * the copy and turns its output into a ToolReport, which VerdictText formats. The PrivateCopy must
 * outlive the run, since dropping it deletes the copy and its folder.
 */
#include "patchtool/patching_tool.h"

#include <algorithm>
#include <filesystem>

#include "base/logger.h"
#include "base/redact.h"
#include "base/strings.h"
#include "base/text_cleaner.h"
#include "collectors/java_runner.h"
#include "fsutil/paths.h"
#include "selfupdate/staged_file.h"

namespace gleaner::patchtool {
namespace {

constexpr const char* kDigestSetting = "GLEANER_PATCH_TOOL_SHA256";
// A clean result is known only by this text; when it is absent anywhere in standard output, the
// report counts as clashes.
constexpr std::string_view kNoClashes = "No clashes found.";
constexpr std::string_view kJvmNotice = "Picked up ";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";

// True only for exactly 64 hex digits of either case: a 63-digit value, or one holding 'g', fails.
bool isHexDigest(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Status digestMismatch(const std::string& path, std::string_view got, std::string_view expected) {
  return Status::Errorf("{}: SHA-256 digest {} does not match the expected {}", path, got, expected);
}

// A missing file is expected here, so only other failures are logged, at debug level; callers are
// already returning another error.
void removeQuietly(platform::FileSystem& files, const std::string& path) {
  Status removed = files.Remove(path);
  if (!removed.ok() && removed.kind() != Status::Kind::kNotFound) log::Debug("{}", removed.message());
}

// Standard error without the JVM's "Picked up ..." notices, which say nothing about the tool.
std::string withoutJvmNotices(std::string_view err) {
  // Each notice line becomes empty and trimming drops what is left, so text made only of notices
  // yields "" and the run counts as clean.
  std::string kept = strings::MapLines(err, [](std::string_view line) {
    return strings::StartsWith(line, kJvmNotice) ? std::string() : std::string(line);
  });
  return std::string(strings::TrimSpace(kept));
}

}  // namespace

net::RequestOptions DefaultDownloadOptions() {
  net::RequestOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.low_speed_bytes = 1024;
  options.low_speed_time = std::chrono::seconds(30);
  options.max_body = kMaxToolSize;
  return options;
}

Result<ToolSource> SourceFromSettings(const settings::Settings& s) {
  ToolSource source;
  source.url = s.patch_tool_url;
  source.download.ca_file = s.ca_file;
  // Surrounding whitespace is ignored, so a value with a trailing newline still passes; the error
  // quotes the raw value.
  std::string_view digest = strings::TrimSpace(s.patch_tool_sha256);
  if (digest.empty()) {
    return Status::Errorf("{} is not set: set it to the SHA-256 digest (64 hexadecimal digits) of {}",
                          kDigestSetting, kJarName);
  }
  if (!isHexDigest(digest))
    return Status::Errorf("{} must be 64 hexadecimal digits, not {:?}", kDigestSetting, s.patch_tool_sha256);
  // Lower-cased so that the plain string comparisons later see one spelling.
  source.sha256 = strings::ToLower(digest);
  source.download.timeout = settings::BoundOf(s, settings::Bound::kDownload).limit;
  return source;
}

Status downloadPatchingToolJar(platform::FileSystem& files, const std::string& path, const ToolSource& source,
                               std::stop_token stop) {
  std::filesystem::path target(path);
  // A bare file name has no parent, so the temporary file goes in the current folder; it shares
  // the target's folder so that the final rename never crosses file systems.
  std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  Result<platform::File> temp = files.CreateTemp(folder, "." + target.filename().string() + ".part-", 0600);
  if (!temp.ok()) return temp.status();
  const std::string temp_path = temp->path();
  // Every failure after the temporary file exists goes through fail, so nothing partial stays
  // beside the target.
  auto fail = [&](Status cause) {
    (void)temp->Close();  // the file is removed next; the cause is what failed
    removeQuietly(files, temp_path);
    return cause;
  };
  net::RequestOptions options = source.download;
  options.stop = stop;
  Result<net::Response> r = net::GetToFile(source.url, options, *temp);
  // Checked before the result, so that a stop is reported as kInterrupted even when the transfer
  // failed because of it.
  if (stop.stop_requested())
    return fail(Status::Make(Status::Kind::kInterrupted, "the download was interrupted"));
  if (!r.ok()) return fail(r.status());
  if (r->status < 200 || r->status >= 300) return fail(Status::Error(r->status_line));
  if (!r->body_error.ok()) return fail(r->body_error.Wrap("copying body"));
  if (r->body_sha256 != source.sha256) return fail(digestMismatch(path, r->body_sha256, source.sha256));
  // The jar is the maker's public code, not collected data: readable by everyone.
  if (Status s = temp->SetMode(0644); !s.ok()) return fail(s);
  // Closed before the rename, so that a close error fails the download before anything is put at
  // `path`.
  if (Status s = temp->Close(); !s.ok()) return fail(s);
  if (Status s = files.Rename(temp_path, path); !s.ok()) return fail(s);
  return Status::Ok();
}

Result<PrivateCopy> PrivateCopy::Make(platform::FileSystem& files, const std::string& jar,
                                      std::string_view sha256, int64_t max_size) {
  // The folder is 0711: other accounts can reach the jar inside it but cannot list or write the
  // folder.
  Result<std::string> folder = platform::CreateTempFolder(files.TempFolder(), "gleaner-patching-tool-", 0711);
  if (!folder.ok()) return folder.status();
  std::string path = fsutil::JoinPath({*folder, std::string(kJarName)});
  PrivateCopy copy(files, *folder, "");  // removes the folder on every way out below
  Result<platform::File> out = platform::File::CreateExclusive(path, 0644);
  if (!out.ok()) return out.status();
  // path_ is set only after CreateExclusive succeeds, so the destructor removes only a file this
  // call created.
  copy.path_ = path;
  Result<std::string> digest = selfupdate::copyFile(*out, jar, max_size);
  // The file is closed on every path; a copy error is reported ahead of a close error.
  Status closed = out->Close();
  if (!digest.ok()) return digest.status();
  if (!closed.ok()) return closed;
  if (*digest != sha256) return digestMismatch(jar, *digest, sha256);
  return copy;
}

// The moved-from object's folder and path are cleared, so its destructor deletes nothing.
PrivateCopy::PrivateCopy(PrivateCopy&& other) noexcept
    : files_(other.files_), folder_(std::move(other.folder_)), path_(std::move(other.path_)) {
  other.folder_.clear();
  other.path_.clear();
}

PrivateCopy::~PrivateCopy() {
  // The file goes first because removing a folder that is not empty fails; a failed folder removal
  // is only logged.
  if (!path_.empty()) removeQuietly(*files_, path_);
  if (folder_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(folder_, ec);
  if (ec) log::Debug("remove {}: {}", folder_, ec.message());
}

Result<PrivateCopy> PrepareTool(platform::FileSystem& files, const std::string& work_dir,
                                const ToolSource& source, std::stop_token stop) {
  const std::string path = fsutil::JoinPath({work_dir, std::string(kJarName)});
  // The download cap also bounds the jar already in the work folder.
  Result<PrivateCopy> copy = PrivateCopy::Make(files, path, source.sha256, source.download.max_body);
  if (copy.ok()) return copy;
  // A missing jar is the normal first run and is not warned about.
  if (copy.status().kind() != Status::Kind::kNotFound) {
    // Whatever lies there (a planted or damaged jar, a link) is replaced by a verified download.
    log::Warning("{} is not the expected tool, downloading it again: {}", path, copy.status().message());
  }
  // Redacted once, so that neither the error nor the log shows the raw URL.
  const std::string url = redact::Text(source.url);
  if (Status s = downloadPatchingToolJar(files, path, source, stop); !s.ok())
    return Status::Make(s.kind(),
                        fmt::format("Can't download jar {} from {}, {}", kJarName, url, s.message()));
  log::Info("File {} downloaded to {}", url, path);
  // The fresh download is copied and checked again, as the work-folder jar is never run in place.
  return PrivateCopy::Make(files, path, source.sha256, source.download.max_body);
}

Result<ToolReport> executePatchingTool(const platform::Env& env, const discovery::VornProcess& target,
                                       const std::string& jar, std::stop_token stop) {
  log::Info("Running {}", jar);
  collectors::JavaRunOutput run = collectors::ExecuteJavaBinary(
      env, target.JavaHome, "java", {"-jar", jar, target.VornHome}, target.OwnerIds, stop);
  if (!run.status.ok()) return run.status;
  std::string err = withoutJvmNotices(run.err);
  // Any standard-error text left after the notices are removed fails the run, whatever the tool's
  // output.
  if (!err.empty()) return Status::Error(err);
  // An empty output lacks the marker, so it reports clashes.
  return ToolReport{.output = run.out, .clashes = run.out.find(kNoClashes) == std::string::npos};
}

std::string VerdictText(const ToolReport& report, bool colour) {
  std::string_view verdict = report.clashes ? "CONFLICT DETECTED" : "NO CONFLICT";
  std::string line =
      colour ? fmt::format("{}{}{}", report.clashes ? kRed : kGreen, verdict, kReset) : std::string(verdict);
  // The tool's output is others' text: shown with its lines, nothing in it can drive the terminal.
  return fmt::format("\n{}\n\n{}\n", line, text::Clean(report.output, text::Policy::kFile));
}

}  // namespace gleaner::patchtool
