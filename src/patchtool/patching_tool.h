// The maker's patch checking tool, "patching-tool-1.0.0.jar": fetching it into a work folder,
// checking its SHA-256 digest, and running it with a runtime's Java. The jar in the work folder may
// sit in a folder that other accounts can write, so it is never run from there: every run copies it
// into a new folder that only the tool can write, checks the copy's digest and runs the copy.
// A jar of more than the download cap (64 MiB) is never copied. Downloads go to a
// new temporary file beside the jar and are renamed into place only once their digest matches.
// Downloads and runs can be stopped through a stop token. Thread-safe (keeps no state); one
// PrivateCopy belongs to one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "base/status.h"
#include "discovery/vorn_process.h"
#include "net/https_client.h"
#include "platform/env.h"
#include "platform/file_system.h"

namespace gleaner::patchtool {

inline constexpr std::string_view kJarName = "patching-tool-1.0.0.jar";

// The largest tool the command downloads or copies.
inline constexpr int64_t kMaxToolSize = int64_t{64} << 20;

// The bounds and trust of the tool's download: 10 s to connect, aborted below 1 KiB/s for 30 s, at
// most kMaxToolSize bytes, no bound in whole and no extra CA certificates.
net::RequestOptions DefaultDownloadOptions();

// Where the tool comes from, what it must be, and how it is downloaded. (Its run is bounded as
// every java run is: collectors::ToolBound.)
struct ToolSource {
  std::string url;
  std::string sha256;  // expected digest, lower-case hex
  // max_body is also the cap of a jar already in the work folder.
  net::RequestOptions download = DefaultDownloadOptions();
};

// The source the settings describe (CA certificates from GLEANER_CA_FILE, the download's bound in
// whole from GLEANER_DOWNLOAD_TIMEOUT). Errors:
// "GLEANER_PATCH_TOOL_SHA256 is not set: set it to the SHA-256 digest (64 hexadecimal digits) of
// patching-tool-1.0.0.jar", "GLEANER_PATCH_TOOL_SHA256 must be 64 hexadecimal digits, not
// \"<value>\"".
Result<ToolSource> SourceFromSettings(const settings::Settings& settings);

// Downloads the tool into `path` (mode 0644): the body goes to a new temporary file in the same
// folder, which is renamed onto `path` only when its digest matches and is removed on every
// failure, so that nothing partial or wrong is ever left at `path`. Errors: the request's; the
// status line of an answer outside 200..299; the transfer's ("copying body: <cause>", also past
// the download bound); "<path>: SHA-256 digest <got> does not match the expected <expected>"; the
// file operations'; kInterrupted ("the download was interrupted") when `stop` was requested.
Status downloadPatchingToolJar(platform::FileSystem& files, const std::string& path, const ToolSource& source,
                               std::stop_token stop = {});

// A copy of the tool in a new folder of the temporary folder that only the tool can write (0711;
// the copy 0644, so that a runtime's account can run it). Removed with its folder when dropped.
class PrivateCopy {
 public:
  // Copies the regular file `jar` (a link is not followed) and checks the copy's digest. A jar of
  // more than `max_size` bytes (as it claims: a sparse file claims more than it stores) is refused
  // before anything is copied. Errors: kNotFound when there is no file at `jar`; kTooLarge, "<jar>
  // has <n> bytes, more than the <max> accepted"; "<jar>: SHA-256 digest <got> does not match the
  // expected <expected>"; the file operations'.
  static Result<PrivateCopy> Make(platform::FileSystem& files, const std::string& jar,
                                  std::string_view sha256, int64_t max_size);

  PrivateCopy(PrivateCopy&& other) noexcept;
  PrivateCopy& operator=(PrivateCopy&&) = delete;
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  ~PrivateCopy();

  const std::string& path() const { return path_; }

 private:
  PrivateCopy(platform::FileSystem& files, std::string folder, std::string path)
      : files_(&files), folder_(std::move(folder)), path_(std::move(path)) {}
  platform::FileSystem* files_;
  std::string folder_;
  std::string path_;
};

// A verified private copy of the tool at <work_dir>/patching-tool-1.0.0.jar, downloading the tool
// first when no file is there or the file there is not the tool (another digest, larger than the
// cap; logged as "File <url> downloaded to <path>"). Errors: "Can't download jar
// patching-tool-1.0.0.jar from <url>, <cause>" (of kind kInterrupted when `stop` was requested);
// the copy's.
Result<PrivateCopy> PrepareTool(platform::FileSystem& files, const std::string& work_dir,
                                const ToolSource& source, std::stop_token stop = {});

// The tool's report on the runtime home.
struct ToolReport {
  std::string output;   // standard output
  bool clashes = true;  // false when the output holds "No clashes found."
};

// Runs `jar` with "java" of the target's JavaHome (as the runtime's account when that is another,
// see collectors::ExecuteJavaBinary, which also bounds the run by GLEANER_COMMAND_TIMEOUT) and the
// arguments "-jar", `jar` and the target's VornHome. A stop requested through `stop` kills the
// tool. Standard-error lines that begin with "Picked up " (the JVM's notices of options taken from
// the environment) are ignored. Errors: the run's (kTimeout past the bound, kInterrupted after a
// stop); any other standard-error text.
Result<ToolReport> executePatchingTool(const platform::Env& env, const discovery::VornProcess& target,
                                       const std::string& jar, std::stop_token stop = {});

// The text printed after a run: an empty line, the verdict ("NO CONFLICT" in green or "CONFLICT
// DETECTED" in red when `colour`), an empty line, and the tool's output followed by a line break.
std::string VerdictText(const ToolReport& report, bool colour);

}  // namespace gleaner::patchtool
