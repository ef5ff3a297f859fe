// The flight recording of a profile: the JVM's own recorder (JDK Flight Recorder) started beside the
// CPU snapshots through `jcmd <pid> JFR.start` and stopped when capturing ends, its file taken into
// the profile folder as "recording.jfr".
//
// The JDK's tool runs as the runtime's owner (collectors::ExecuteJavaBinary), and the JVM writes
// the recording as its own account into a folder lent to it in its own /tmp
// (platform/lent_folder.h); the finished file is taken back as a regular file of at most the
// recording's bound. The recording is always bounded, so that the JVM never fills a disk: at most
// RecordingRequest::max_bytes on disk (older data is dropped beyond that), and a duration after
// which the JVM ends it by itself. Recordings are named "gleaner-<tool pid>-<start time>"; one left
// running by a tool that is no longer running (killed) is stopped, its data thrown away, when the
// next recording of the same JVM starts.
// One FlightRecording belongs to one thread; the object stops its recording when it dies.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "discovery/vorn_process.h"
#include "platform/env.h"
#include "platform/lent_folder.h"

namespace gleaner::profiler {

// The recording's file in the profile folder.
inline constexpr const char* kRecordingFile = "recording.jfr";
// The start of the names of the tool's recordings.
inline constexpr std::string_view kRecordingNamePrefix = "gleaner-";
// The most the JVM keeps of one recording on disk.
inline constexpr uint64_t kRecordingMaxBytes = uint64_t{256} << 20;
// The longest recording, for a profile that runs until Ctrl-C.
inline constexpr std::chrono::hours kRecordingMaxDuration{24};
// The largest settings file (.jfc) handed to the JVM.
inline constexpr size_t kSettingsFileMaxBytes = size_t{1} << 20;

struct RecordingRequest {
  // A settings name the JVM knows ("profile", "default") or the path of a settings file (.jfc).
  std::string settings = "profile";
  std::chrono::seconds duration{kRecordingMaxDuration};
  uint64_t max_bytes = kRecordingMaxBytes;
};

// The duration bound of the recording of a profile of `count` captures every `interval` (0: until
// Ctrl-C, which gives kRecordingMaxDuration): the captures' time and two minutes for the last ones
// to end.
std::chrono::seconds RecordingDuration(int64_t count, std::chrono::nanoseconds interval);

// Whether `settings` names a settings file (it ends in ".jfc" or holds a "/") rather than a
// settings name.
bool IsSettingsFile(std::string_view settings);

// The names of the running recordings in a `jcmd <pid> JFR.check` output whose name starts with
// kRecordingNamePrefix ("Recording 3: name=gleaner-41-20260101T100000 maxsize=... (running)").
// Names with characters other than letters, digits, "-", "_" and "." are left out.
std::vector<std::string> ToolRecordingsIn(std::string_view check_output);

// The pid of the tool that started the recording `name` ("gleaner-<pid>-..."), or nullopt.
std::optional<int64_t> RecordingOwnerPid(std::string_view name);

class FlightRecording {
 public:
  // Starts a recording of `vp` as `request` asks. Before that, stops the tool's recordings left
  // running by a tool that no longer runs. Errors, each the one line the profile logs before it
  // goes on without a recording: "the JVM offers no flight recorder (no JFR.start in jcmd help)",
  // "the JVM's flight recorder did not start: <its answer>", the settings file's reading error,
  // the JDK tool's error (an attach the JVM refused), the lent folder's error.
  static Result<std::unique_ptr<FlightRecording>> Start(const platform::Env& env,
                                                        const discovery::VornProcess& vp,
                                                        const RecordingRequest& request);

  FlightRecording(const FlightRecording&) = delete;
  FlightRecording& operator=(const FlightRecording&) = delete;
  // Stops the recording when Finish was not called; its data is thrown away with the folder.
  ~FlightRecording();

  // Stops the recording (the JVM then writes its file) and takes the file in as the new file
  // `dest`. A recording the JVM already ended at its duration is taken as it is. Errors: the JDK
  // tool's when the JVM wrote no file, and the lent folder's ("<path>: not a regular file", the
  // bound).
  Status Finish(const std::string& dest);

  const std::string& name() const { return name_; }

 private:
  FlightRecording(const platform::Env& env, discovery::VornProcess vp, platform::LentFolder folder,
                  std::string name, uint64_t max_bytes)
      : env_(env),
        vp_(std::move(vp)),
        folder_(std::move(folder)),
        name_(std::move(name)),
        max_bytes_(max_bytes) {}
  Status stop(const std::string& jvm_path);

  const platform::Env& env_;
  discovery::VornProcess vp_;
  platform::LentFolder folder_;
  std::string name_;
  uint64_t max_bytes_;
  bool finished_ = false;
};

}  // namespace gleaner::profiler
