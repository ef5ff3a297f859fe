#include "selfupdate/self_update.h"

#include "base/logger.h"
#include "base/text_cleaner.h"

namespace gleaner::selfupdate {
namespace {

constexpr const char* kUpdateChoice = "update";
constexpr const char* kDownloadChoice = "download";
constexpr const char* kSkipChoice = "skip";
constexpr const char* kNotPossible =
    "Update not possible. Please download the new version directly from the portal.";

void logChangelog(const Release& release) {
  if (!release.Changelog.empty())
    log::Info("CHANGELOG\n{}\n", text::Clean(release.Changelog, text::Policy::kFile));
}

Code codeFor(const Environment& env, std::string_view product, std::string_view client) {
  Code code = NewCode(product, client, ReadHostFacts(env.system, env.os_release_path));
  AddRuntimeFacts(code, env.detect());
  return code;
}

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The "download" choice: the verified file under the program's name in the current folder.
Status downloadHere(SelfUpdater& updater, platform::FileSystem& files, const Release& release,
                    std::string* name) {
  Result<std::string> executable = files.ExecutablePath();
  if (!executable.ok()) return executable.status().Wrap("getting executable location");
  *name = baseName(*executable);
  return updater.DownloadTo(release, "./" + *name);
}

}  // namespace

std::string CommandText(const InvokedCommand& command) {
  std::string text = command.name;
  for (const auto& [name, value] : command.flags) text += " " + name + "=" + value;
  return text;
}

void AddRuntimeFacts(Code& code, const std::vector<discovery::VornProcess>& runtimes) {
  if (runtimes.empty()) return;
  code.TotalRuntimes = static_cast<int64_t>(runtimes.size());
  code.TotalApps = 0;
  for (const discovery::VornProcess& vp : runtimes) code.TotalApps += vp.AppsCount;
  code.JavaVersion = runtimes.back().JavaVersion;
  code.VornVersion = runtimes.back().VornVersion;
  code.TotalCpus = runtimes.back().CPUsCount;
}

CheckResult selfUpdate(const Environment& env, std::string_view version, std::string_view product,
                       std::string_view client, const InvokedCommand& command,
                       const std::vector<std::string>&) {
  SelfUpdater updater(env.config, env.files);
  Code code = codeFor(env, product, client);
  code.ToolVersion = std::string(version);
  code.Command = CommandText(command);

  Result<std::optional<Release>> found = updater.GetUpdate(version, code);
  if (!found.ok() || !found->has_value()) {
    if (!found.ok()) log::Debug("{}", found.status().message());
    log::Info("Version {}\n", version);
    return {};
  }
  const Release& release = **found;
  prompt::SelectQuestion question;
  question.message =
      fmt::format("New version {} found (current {}). What do you want to do?", release.Version, version);
  question.options = {kUpdateChoice, kDownloadChoice, kSkipChoice};
  question.validators = {prompt::Required};
  Result<std::string> choice = env.ask(question);
  if (!choice.ok()) {
    log::Debug("{}", choice.status().message());
    return {};
  }

  CheckResult result;
  if (*choice == kUpdateChoice) {
    log::Info("Updating to version {}...", release.Version);
    Status applied = updater.ApplyRelease(release);
    if (!applied.ok()) {
      result.error = applied;
      return result;
    }
    log::Info("Application updated to version {}\n", release.Version);
    logChangelog(release);
    result.updated = true;
  } else if (*choice == kDownloadChoice) {
    log::Info("Downloading version {}...\n", release.Version);
    std::string name;
    Status downloaded = downloadHere(updater, env.files, release, &name);
    if (!downloaded.ok()) {
      result.download_error = downloaded;
      return result;
    }
    log::Info("New version downloaded to ./{}. Replace the old binary with this new file.\n", name);
    logChangelog(release);
    result.updated = true;
  }
  return result;
}

void doUpdate(const Environment& env, std::string_view version) {
  log::Info("Current version {}.\n", version);
  SelfUpdater updater(env.config, env.files);
  Code code = codeFor(env, "gleaner", "");
  Result<std::optional<Release>> found = updater.GetUpdate(version, code);
  if (!found.ok()) {
    log::Debug("{}", found.status().message());
    log::Error(kNotPossible);
    return;
  }
  if (!found->has_value()) {
    log::Info("Current version is up-to-date.");
    return;
  }
  const Release& release = **found;
  log::Info("New version {} found. Updating...", release.Version);
  Status applied = updater.ApplyRelease(release);
  if (!applied.ok()) {
    log::Debug("{}", applied.message());
    log::Error(kNotPossible);
    return;
  }
  log::Info("Application updated to version {}\n", release.Version);
}

}  // namespace gleaner::selfupdate
