// The start-up update check and the `update` command: both describe the installation to the
// update service (the machine, the runtimes running on it, the command about to run) and act on
// a newer release: the check lets the user choose to install it, download it or go on, the
// command installs it without asking. Both resolve the program's file once, when they begin, and
// never install anywhere else. While a release is downloaded and installed, Ctrl-C stops the
// download (its temporary file is removed) instead of ending the process. Run on the main thread;
// the seams they use come in an Environment that the caller owns.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "discovery/vorn_process.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "prompt/prompt.h"
#include "selfupdate/code.h"
#include "selfupdate/self_updater.h"

namespace gleaner::selfupdate {

// What the update check and the command use; the referenced objects outlive the call.
struct Environment {
  UpdaterConfig config;
  platform::System& system;     // host facts
  platform::FileSystem& files;  // downloads and the installation
  std::string os_release_path;  // empty: the system's os-release file
  // The runtimes running on the machine, in detection order.
  std::function<std::vector<discovery::VornProcess>()> detect;
  // Asks a single-choice question; fails at once when there is no terminal.
  std::function<Result<std::string>(const prompt::SelectQuestion&)> ask;
};

// The command about to run, as the update service is told about it.
struct InvokedCommand {
  std::string name;  // e.g. "pids"
  // The flags given on the command line (the command's own and the inherited global ones), sorted
  // by long name, each with its value as the command line parser prints it ("true", "9999", "[a,b]").
  std::vector<std::pair<std::string, std::string>> flags;
};

// The command's name followed, for every flag, by " <name>=<value>" ("pids debug=true").
std::string CommandText(const InvokedCommand& command);

// Puts the runtimes' facts into `code`: their number, the Java and runtime versions and the
// processor count of the last one, and the sum of their applications. An empty list changes
// nothing.
void AddRuntimeFacts(Code& code, const std::vector<discovery::VornProcess>& runtimes);

// What the start-up check decided.
struct CheckResult {
  // A newer version was installed or downloaded: the command must not run ("Please retry.").
  bool updated = false;
  // The installation failed: the caller logs "Failed to update." and runs the command; of kind
  // kInterrupted when Ctrl-C stopped it.
  Status error;
  // The "download" choice failed: the caller ends the program with the fatal record
  // "Couldn't download version, <text>. Try manually.".
  Status download_error;
};

// The start-up check: asks the service for a release newer than `version` for `product`
// (`client` empty: the host name is sent), and when there is one asks the user "New version <v>
// found (current <version>). What do you want to do?" with the choices "update", "download" and
// "skip". "update" installs it over the program (SelfUpdater::ApplyRelease); "download" puts the
// verified file in the current folder under the program's file name. A program file that is no
// longer the running program, a failed request, no newer release, no terminal, Ctrl-C at the
// question and "skip" all give updated false and no error.
CheckResult selfUpdate(const Environment& env, std::string_view version, std::string_view product,
                       std::string_view client, const InvokedCommand& command);

// The `update` command: installs a release newer than `version` without asking. Logs "Current
// version is up-to-date." when there is none and "Application updated to version <v>" after an
// installation, and returns the version installed (empty when there was none to install). When
// the program's file, the service or the
// installation failed, logs "Update not possible. Please download the new version directly from
// the portal." (error level) and returns the failure; when Ctrl-C stopped the download, returns
// that (kind kInterrupted) without the line.
Result<std::string> doUpdate(const Environment& env, std::string_view version);

}  // namespace gleaner::selfupdate
