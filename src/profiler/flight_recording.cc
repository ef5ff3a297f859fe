#include "profiler/flight_recording.h"

#include <fmt/format.h>

#include "base/logger.h"
#include "base/strings.h"
#include "base/text_cleaner.h"
#include "base/timestamp.h"
#include "collectors/java_runner.h"
#include "collectors/jvm_state.h"
#include "discovery/runtime_launch.h"
#include "platform/files.h"

namespace gleaner::profiler {
namespace {

// The lent folder's name in the runtime's /tmp.
constexpr std::string_view kFolderPrefix = "gleaner-jfr-";
// The settings file's name in the lent folder, as the JVM is given it.
constexpr std::string_view kSettingsFile = "settings.jfc";
// The JVM's answer to a recording that started.
constexpr std::string_view kStarted = "Started recording";
// The most of a JVM answer quoted in a log line.
constexpr size_t kAnswerQuoted = 300;

bool nameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

bool plainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!nameCharacter(c)) return false;
  return true;
}

// The JVM's answer as one clean, bounded line.
std::string answerLine(std::string_view out) {
  std::string line(strings::TrimSpace(out));
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  if (line.size() > kAnswerQuoted) line = line.substr(0, kAnswerQuoted) + "...";
  return text::Clean(line, text::Policy::kTerminal);
}

collectors::JavaRunOutput jcmd(const platform::Env& env, const discovery::VornProcess& vp,
                               std::vector<std::string> args) {
  args.insert(args.begin(), vp.StringPid());
  return collectors::ExecuteJavaBinary(env, vp.JavaSdkHome, "jcmd", args, vp.OwnerIds);
}

// The tool's own pid, for the recording's name; 0 when /proc does not tell.
int64_t toolPid(platform::System& system) {
  auto stat = system.ProcFile("self/stat");
  if (!stat.ok()) return 0;
  return strings::ParseInt(strings::Split(*stat, " ")[0]).value_or(0);
}

// Stops the tool's recordings whose tool no longer runs, their data written into `folder` and
// thrown away with it.
void stopLeftovers(const platform::Env& env, const discovery::VornProcess& vp, platform::LentFolder& folder) {
  collectors::JavaRunOutput check = jcmd(env, vp, {"JFR.check"});
  if (!check.status.ok()) return;
  int n = 0;
  for (const std::string& name : ToolRecordingsIn(check.out)) {
    std::optional<int64_t> pid = RecordingOwnerPid(name);
    if (pid && *pid > 0 && env.system->ProcFile(fmt::format("{}/stat", *pid)).ok()) continue;  // still ours
    std::string jvm_path = fmt::format("/tmp/{}/left-{}.jfr", folder.name(), ++n);
    collectors::JavaRunOutput stopped = jcmd(env, vp, {"JFR.stop", "name=" + name, "filename=" + jvm_path});
    if (stopped.status.ok()) {
      log::Info("Stopped the flight recording {} left running by an earlier profile", name);
    } else {
      log::Warning("Can't stop the flight recording {} left running by an earlier profile: {}", name,
                   answerLine(stopped.status.message()));
    }
  }
}

}  // namespace

std::chrono::seconds RecordingDuration(int64_t count, std::chrono::nanoseconds interval) {
  using std::chrono::seconds;
  if (count <= 0 || interval <= std::chrono::nanoseconds(0)) return kRecordingMaxDuration;
  const auto each = std::chrono::ceil<seconds>(interval);
  if (count > kRecordingMaxDuration / each) return kRecordingMaxDuration;
  return std::min<seconds>(kRecordingMaxDuration, each * count + std::chrono::minutes(2));
}

bool IsSettingsFile(std::string_view settings) {
  return strings::EndsWith(settings, ".jfc") || settings.find('/') != std::string_view::npos;
}

std::vector<std::string> ToolRecordingsIn(std::string_view check_output) {
  std::vector<std::string> names;
  for (std::string_view line : strings::Lines(check_output)) {
    if (!strings::StartsWith(strings::TrimSpace(line), "Recording ")) continue;
    size_t at = line.find(" name=");
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + 6);
    std::string_view name = rest.substr(0, rest.find(' '));
    if (!strings::StartsWith(name, kRecordingNamePrefix) || !plainName(name)) continue;
    if (!strings::Contains(line, "(running)") && !strings::Contains(line, "(delayed)")) continue;
    names.emplace_back(name);
  }
  return names;
}

std::optional<int64_t> RecordingOwnerPid(std::string_view name) {
  if (!strings::StartsWith(name, kRecordingNamePrefix)) return std::nullopt;
  std::string_view rest = name.substr(kRecordingNamePrefix.size());
  return strings::ParseInt(rest.substr(0, rest.find('-')));
}

Result<std::unique_ptr<FlightRecording>> FlightRecording::Start(const platform::Env& env,
                                                                const discovery::VornProcess& vp,
                                                                const RecordingRequest& request) {
  const platform::Identity me = env.system->CurrentIdentity();
  if (!discovery::CanRunForRuntime(vp, me)) {
    return Status::Error("the JDK's tools cannot run as the runtime's account");
  }
  // A settings file is read here, as the administrator named it, and handed to the JVM as a copy
  // in its folder: the JVM's account may not reach the original, and the copy's path holds nothing
  // the JVM's command line would split.
  std::string settings_file;
  if (IsSettingsFile(request.settings)) {
    auto read =
        platform::ReadSmallRegularFile(request.settings, kSettingsFileMaxBytes, platform::LastLink::kFollow);
    if (!read.ok()) return read.status().Wrap("can't read the flight recorder settings");
    settings_file = std::move(*read);
  } else if (!plainName(request.settings)) {
    return Status::Errorf("flight recorder settings {} are neither a name nor a .jfc file",
                          text::Clean(request.settings, text::Policy::kTerminal));
  }

  collectors::JavaRunOutput help = jcmd(env, vp, {"help"});
  if (!help.status.ok()) return help.status;
  if (collectors::ParseJcmdHelp(help.out).count("JFR.start") == 0) {
    return Status::Error("the JVM offers no flight recorder (no JFR.start in jcmd help)");
  }

  const platform::Identity owner = vp.OwnerIds.value_or(me);
  const std::string jvm_tmp = env.system->ProcRoot() + "/" + vp.StringPid() + "/root/tmp";
  auto folder = platform::LentFolder::Create(jvm_tmp, kFolderPrefix, owner);
  if (!folder.ok()) return folder.status().Wrap("can't give the JVM a folder for the recording");
  const std::string jvm_folder = "/tmp/" + folder->name();
  stopLeftovers(env, vp, *folder);

  std::string settings = request.settings;
  if (IsSettingsFile(request.settings)) {
    if (Status put = folder->PutFile(kSettingsFile, settings_file); !put.ok()) return put;
    settings = jvm_folder + "/" + std::string(kSettingsFile);
  }
  std::string name = fmt::format("{}{}-{}", kRecordingNamePrefix, toolPid(*env.system),
                                 CompactTimestamp(env.clock->Now(), true));
  collectors::JavaRunOutput started =
      jcmd(env, vp,
           {"JFR.start", "name=" + name, "settings=" + settings, fmt::format("maxsize={}", request.max_bytes),
            fmt::format("duration={}s", request.duration.count()),
            "filename=" + jvm_folder + "/" + kRecordingFile});
  if (!started.status.ok()) {
    return Status::Errorf("the JVM's flight recorder did not start: {}",
                          answerLine(started.status.message()));
  }
  if (!strings::Contains(started.out, kStarted)) {
    return Status::Errorf("the JVM's flight recorder did not start: {}", answerLine(started.out));
  }
  log::Info("Flight recording {} started into {} (settings {}, at most {} MiB and {}s)", name, folder->path(),
            text::Clean(request.settings, text::Policy::kTerminal), request.max_bytes >> 20,
            request.duration.count());
  return std::unique_ptr<FlightRecording>(
      new FlightRecording(env, vp, std::move(*folder), std::move(name), request.max_bytes));
}

FlightRecording::~FlightRecording() {
  if (!finished_) (void)stop("");
}

Status FlightRecording::stop(const std::string& jvm_path) {
  finished_ = true;
  std::vector<std::string> args = {"JFR.stop", "name=" + name_};
  // Without a file of its own the data goes where the recording was told at its start, into the
  // folder that is removed with this object.
  if (!jvm_path.empty()) args.push_back("filename=" + jvm_path);
  collectors::JavaRunOutput stopped = jcmd(env_, vp_, args);
  if (!stopped.status.ok()) return stopped.status;
  // The JVM answers a recording it does not know (ended at its duration) with a message, not a
  // failure.
  if (strings::Contains(stopped.out, "Could not find")) return Status::Error(answerLine(stopped.out));
  return Status::Ok();
}

Status FlightRecording::Finish(const std::string& dest) {
  Status stopped = stop("");
  // The file the JVM wrote is bounded by the recording's size; a chunk may pass it a little.
  const uint64_t limit = max_bytes_ + max_bytes_ / 4 + (uint64_t{16} << 20);
  Status taken = folder_.TakeFile(kRecordingFile, dest, limit);
  if (taken.ok()) return Status::Ok();
  if (!stopped.ok() && taken.Is(Status::Kind::kNotFound)) {
    return stopped.Wrap("can't stop the flight recording " + name_);
  }
  return taken.Wrap("can't take the flight recording in");
}

}  // namespace gleaner::profiler
