#include "discovery/detection.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/logger.h"
#include "base/strings.h"
#include "discovery/runtime_launch.h"
#include "fsutil/paths.h"
#include "platform/files.h"
#include "platform/subprocess.h"
#include "platform/system.h"
#include "platform/task_group.h"

namespace gleaner::discovery {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kVornHomeMarker = "-Dvorn.home";
constexpr size_t kReleaseFileLimit = 64 * 1024;
// A "-version" output is a few lines; anything beyond this is not one.
constexpr size_t kVersionOutputLimit = 64 * 1024;

// The folder part of a path, cleaned; "." when there is none and "/" for the root.
std::string dirOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return fsutil::CleanPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

// Only a definite "does not exist" counts as absent: a path that cannot be inspected for another
// reason (permissions) is taken as present.
bool mayExist(const std::string& path) {
  std::error_code ec;
  return fs::status(path, ec).type() != fs::file_type::not_found;
}

// Names of the entries of a folder, sorted; empty when it cannot be read.
std::vector<std::string> sortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string firstToken(std::string_view command_line) {
  return std::string(strings::TrimSpace(strings::Split(command_line, " ").front()));
}

}  // namespace

Result<std::string> getVornHome(std::string_view command_line) {
  for (const auto& raw : strings::Split(command_line, " ")) {
    std::string_view token = strings::TrimSpace(raw);
    if (!strings::Contains(token, kVornHomeMarker)) continue;
    std::vector<std::string> pieces = strings::Split(token, "=");
    if (pieces.size() < 2) continue;  // "-Dvorn.home" without a value
    std::string value = pieces[1];
    if (strings::EndsWith(value, "\"")) value.pop_back();
    if (strings::StartsWith(value, "\"")) value.erase(0, 1);
    return value;
  }
  return Status::Errorf("Error infering VORN_HOME from {}", command_line);
}

Result<std::string> getVornVersion(std::string_view vorn_home) {
  // Matched without regard to case, as the runtime's own installers name the jar either way.
  std::string boot = fsutil::JoinPath({vorn_home, "lib/boot"});
  std::vector<std::string> matches;
  for (const auto& name : sortedEntries(boot)) {
    std::string lower = strings::ToLower(name);
    if (strings::StartsWith(lower, "vorn-module-boot-") && strings::EndsWith(lower, ".jar")) {
      matches.push_back(fsutil::JoinPath({boot, name}));
    }
  }
  log::Debug("Found vorn-module-boot-ee-*.jar files {}\n", strings::BracketList(matches));
  for (const auto& match : matches) {
    std::string base = strings::ToLower(fs::path(match).filename().string());
    if (strings::StartsWith(base, "vorn-module-boot-ee-")) {
      return strings::ReplaceFirst(strings::ReplaceFirst(base, "vorn-module-boot-ee-", ""), ".jar", "");
    }
    if (strings::StartsWith(base, "vorn-module-boot-gw-")) {
      return strings::ReplaceFirst(strings::ReplaceFirst(base, "vorn-module-boot-", ""), ".jar", "");
    }
  }
  return Status::Errorf("Couldn't find vorn-module-boot-ee-*.jar in {} to determinate the version",
                        vorn_home);
}

Result<int64_t> countApplicationsRunning(std::string_view vorn_home) {
  if (vorn_home.empty()) return Status::Error("Vorn home is required");
  int64_t count = 0;
  for (const auto& name : sortedEntries(fsutil::JoinPath({vorn_home, "apps"}))) {
    if (strings::EndsWith(name, "-anchor.txt")) ++count;
  }
  return count;
}

Result<std::string> inferJavaExe(std::string_view command_line) {
  std::string exe = firstToken(command_line);
  if (exe.empty()) return Status::Errorf("Fail to infer java bin {}", command_line);
  return exe;
}

std::string getJavaHome(std::string_view java_exe) { return dirOf(dirOf(java_exe)); }

Result<std::string> inferJavaSdkHome(std::string_view java_home) {
  if (!java_home.empty()) {
    std::string candidate(java_home);
    while (true) {
      // JDKs up to 8 carry lib/tools.jar; from 9 on there is no tools.jar, but bin/jcmd beside the
      // "release" file marks a JDK (the file keeps /usr and / with their bin/jcmd links out).
      if (mayExist(fsutil::JoinPath({candidate, "lib/tools.jar"})) ||
          (mayExist(fsutil::JoinPath({candidate, "bin/jcmd"})) &&
           mayExist(fsutil::JoinPath({candidate, "release"})))) {
        return candidate;
      }
      std::string parent = dirOf(candidate);
      if (parent == candidate) break;
      candidate = parent;
    }
  }
  return Status::Errorf("Can't infer SDK patch from JAVA_HOME {}. Probably it's a JRE version", java_home);
}

std::string parseJavaVersion(std::string_view version_output) {
  static const RE2 kLegacyVersion("(1.[78].[0-9_]+)");
  re2::StringPiece match;
  if (RE2::PartialMatch(re2::StringPiece(version_output.data(), version_output.size()), kLegacyVersion,
                        &match)) {
    return std::string(match.data(), match.size());
  }
  // Java 9 and later print e.g. `openjdk version "17.0.15" 2025-04-15`: take the quoted text.
  for (auto line : strings::Lines(version_output)) {
    size_t at = line.find("version \"");
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + 9);
    size_t end = rest.find('"');
    if (end != std::string_view::npos) return std::string(rest.substr(0, end));
  }
  return "";
}

Result<std::string> javaVersionFromRelease(std::string_view java_home) {
  static const RE2 kVersionLike("[0-9][0-9A-Za-z._+-]{0,63}");
  std::string path = fsutil::JoinPath({java_home, "release"});
  auto text = platform::ReadSmallRegularFile(path, kReleaseFileLimit);
  if (!text.ok()) return text.status();
  constexpr std::string_view kKey = "JAVA_VERSION=";
  for (std::string_view line : strings::Lines(*text)) {
    if (!strings::StartsWith(line, kKey)) continue;
    std::string_view value = strings::TrimSpace(line.substr(kKey.size()));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (RE2::FullMatch(re2::StringPiece(value.data(), value.size()), kVersionLike)) return std::string(value);
  }
  return Status::Errorf("no JAVA_VERSION in {}", path);
}

Result<std::string> javaVersionOf(platform::CommandRunner& runner, const std::string& program,
                                  std::string_view context, platform::RunOptions options) {
  auto fail = [&] { return Status::Errorf("Error infering JAVA_HOME from {}", context); };
  if (program.empty()) return fail();
  options.discard_out = true;
  auto run = runner.Run({program, "-version"}, options);
  if (!run.ok()) log::Debug("java -version: {}", run.status().message());
  if (!run.ok() || !run->Succeeded()) return fail();
  return parseJavaVersion(run->err);
}

namespace {

// The Java version the "release" file of a runtime's Java home (or of the JDK home above a JDK 8
// jre folder) states; empty when none does.
std::string releaseJavaVersion(const VornProcess& p) {
  std::vector<std::string> homes = {p.JavaHome};
  if (p.JavaSdkHome != p.JavaHome) homes.push_back(p.JavaSdkHome);
  for (const std::string& home : homes) {
    if (!strings::StartsWith(home, "/")) continue;  // relative: inferred from a bare command word
    auto version = javaVersionFromRelease(home);
    if (version.ok()) return *version;
    log::Debug("Java version of {}: {}", p.Pid, version.status().message());
  }
  return "";
}

// The Java version of running `executable` (the one the system names for the process) as
// runtime_launch.h allows; empty when it may not run or gives none. `stop` ends the run early.
std::string runJavaVersion(const VornProcess& p, const std::string& executable, const platform::Env& env,
                           std::chrono::milliseconds timeout, std::stop_token stop) {
  auto launch = PlanRuntimeLaunch(executable, p.OwnerIds, env.system->CurrentIdentity());
  if (!launch.ok()) {
    log::Debug("Java version of {}: {}", p.Pid, launch.status().message());
    return "";
  }
  platform::RunOptions options;
  options.timeout = timeout;
  options.run_as = launch->run_as;
  options.max_output = kVersionOutputLimit;
  options.stop = std::move(stop);
  return javaVersionOf(*env.runner, launch->program, p.Cmd, options).value_or("");
}

// Sets the Java version of each runtime: from its release file where that gives one, else by
// running its executable (`executables[i]` for found[i]; empty: nothing is run). The runs start
// together, at most one per processor, so that N runtimes cost about the time of one.
void detectJavaVersions(std::vector<VornProcess>& found, const std::vector<std::string>& executables,
                        const platform::Env& env, std::chrono::milliseconds timeout) {
  std::vector<size_t> to_run;
  for (size_t i = 0; i < found.size(); ++i) {
    found[i].JavaVersion = releaseJavaVersion(found[i]);
    if (found[i].JavaVersion.empty() && !executables[i].empty()) to_run.push_back(i);
  }
  if (to_run.empty()) return;
  auto processors = env.system->LogicalCores();
  size_t parallel =
      std::clamp<size_t>(processors.ok() ? static_cast<size_t>(*processors) : 1, 1, to_run.size());
  platform::TaskGroup runs(parallel);
  for (size_t i : to_run) {
    // Each task writes only its own runtime's version.
    Status added = runs.Add([&, i](std::stop_token stop) {
      found[i].JavaVersion = runJavaVersion(found[i], executables[i], env, timeout, std::move(stop));
      return Status::Ok();
    });
    if (!added.ok()) log::Debug("Java version of {}: {}", found[i].Pid, added.message());
  }
  (void)runs.Wait();  // the tasks report nothing: a version that cannot be found stays empty
}

// A process that looks like a runtime: a Java launcher whose command line carries the marker.
struct candidate {
  int pid = 0;
  std::vector<std::string> args;
  Result<std::string> exe = Status::Error("not read");  // the executable the system names
};

// Whether `path` names a Java launcher: its base name is java or javaw, with or without ".exe".
bool isJavaLauncher(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string name = strings::ToLower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (strings::EndsWith(name, ".exe")) name.resize(name.size() - 4);
  return name == "java" || name == "javaw";
}

// The processes that are runtimes. A shell or launcher whose command line names java
// (`bash -c "... | java -Dvorn.home=..."`, `runuser -u svc -- java ...`) is not one: only a
// process whose executable (or, where the system does not name it, whose first argument) is a
// Java launcher counts. A Java launcher whose child is a runtime only wraps it and is left out.
std::vector<candidate> runtimeCandidates(platform::System& sys, const std::vector<int>& pids) {
  std::vector<candidate> found;
  for (int pid : pids) {
    auto args = sys.Arguments(pid);
    if (!args.ok()) continue;
    std::string cmd = strings::Join(*args, " ");
    if (!strings::Contains(cmd, "java") || !strings::Contains(cmd, kVornHomeMarker)) continue;
    candidate c{pid, std::move(*args), sys.ExecutablePath(pid)};
    if (!isJavaLauncher(c.exe.ok() ? *c.exe : c.args.front())) continue;
    found.push_back(std::move(c));
  }
  std::set<int> wrappers;
  for (const candidate& c : found) {
    if (auto parent = sys.ParentPid(c.pid); parent.ok()) wrappers.insert(*parent);
  }
  std::erase_if(found, [&](const candidate& c) { return wrappers.count(c.pid) > 0; });
  return found;
}

}  // namespace

void FillHomeFacts(VornProcess& vp) {
  vp.VornVersion.clear();
  vp.AppsCount = 0;
  if (vp.VornHome.empty()) return;
  if (auto version = getVornVersion(vp.VornHome); version.ok()) vp.VornVersion = *version;
  if (auto apps = countApplicationsRunning(vp.VornHome); apps.ok()) vp.AppsCount = *apps;
}

std::vector<VornProcess> DetectVornProcesses(const platform::Env& env,
                                             std::chrono::milliseconds version_timeout) {
  std::vector<VornProcess> found;
  std::vector<std::string> executables;  // for found[i], the executable the system names, or empty
  platform::System& sys = *env.system;
  auto pids = sys.ListProcesses();
  if (!pids.ok()) return found;
  for (candidate& c : runtimeCandidates(sys, *pids)) {
    VornProcess p;
    p.Pid = c.pid;
    p.Cmd = strings::Join(c.args, " ");
    p.Args = std::move(c.args);

    auto exe = std::move(c.exe);
    // Only the executable the system names may be run; the first word of the command line is the
    // process's own say: shown, never run.
    executables.push_back(exe.ok() ? *exe : "");
    if (!exe.ok()) exe = inferJavaExe(p.Cmd);
    if (exe.ok()) {
      p.JavaExec = *exe;
      p.JavaHome = getJavaHome(p.JavaExec);
      if (auto sdk = inferJavaSdkHome(p.JavaHome); sdk.ok()) p.JavaSdkHome = *sdk;
    }
    if (auto home = getVornHome(p.Cmd); home.ok()) p.VornHome = *home;
    FillHomeFacts(p);
    int pid = p.Pid;
    if (auto ids = sys.OwnerIdentity(pid); ids.ok()) p.OwnerIds = *ids;
    if (auto mem = sys.Memory(pid); mem.ok()) {
      p.MemoryReserved = mem->resident;
      p.MemoryVirtual = mem->virtual_size;
    }
    if (auto cores = sys.PhysicalCores(); cores.ok()) p.CPUsCount = *cores;
    if (auto total = sys.TotalMemory(); total.ok()) p.TotalMem = *total >> 20;
    if (auto threads = sys.ThreadCount(pid); threads.ok()) p.ThreadCount = *threads;
    if (auto owner = sys.Owner(pid); owner.ok()) p.Owner = *owner;
    if (auto user = sys.CurrentUser(); user.ok()) p.CurrentUser = *user;
    found.push_back(std::move(p));
  }
  detectJavaVersions(found, executables, env, version_timeout);
  return found;
}

}  // namespace gleaner::discovery
