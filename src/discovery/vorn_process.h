// VornProcess: one detected runtime process and its facts. A plain value; copy it freely.
// A record for a runtime that is not running has Pid 0 and only its homes set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/identity.h"

namespace gleaner::discovery {

struct VornProcess {
  int32_t Pid = 0;
  std::string Cmd;  // the arguments joined by single spaces
  // The argument vector as the process was started (empty for a record built by hand). Secrets
  // are hidden per argument, since a value may hold spaces that Cmd no longer tells apart.
  std::vector<std::string> Args;
  std::string VornHome;
  std::string VornVersion;
  uint64_t MemoryReserved = 0;  // resident bytes
  uint64_t MemoryVirtual = 0;   // virtual bytes
  int64_t CPUsCount = 0;        // physical cores of the machine
  uint64_t TotalMem = 0;        // MiB
  int32_t ThreadCount = 0;
  std::string Owner;
  std::string CurrentUser;
  std::string JavaHome;
  std::string JavaSdkHome;
  std::string JavaExec;
  std::string JavaVersion;
  int64_t AppsCount = 0;
  // The ids the process runs with (its account, as Owner names it), for the programs the tool
  // starts for the runtime (see discovery/runtime_launch.h); empty when not running or unknown.
  // Not part of the printed facts.
  std::optional<platform::Identity> OwnerIds;

  // The record of a runtime that is not running: Pid 0, VornHome `vorn_home`, and JavaHome and
  // JavaSdkHome both `jdk_home` (empty when none was given); every other field empty or zero.
  static VornProcess NotRunning(std::string vorn_home, std::string jdk_home);

  // Pid in decimal.
  std::string StringPid() const;
  // The command line with its secrets hidden (redact::CommandLine of Args; redact::Text of Cmd
  // when the record has no argument vector).
  std::string MaskedCmd() const;
  // The record as indented JSON (keys in field order, tab indentation, <>& escaped; Args is not
  // a key). The command line is stored as MaskedCmd gives it.
  std::string ToJSON() const;
  // The same record as a JSON value, for documents that hold it.
  json::ordered JSONValue() const;
  // Default text form used in debug records: field values separated by spaces, in braces (the
  // command line as MaskedCmd gives it; Args left out).
  std::string DebugString() const;
};

}  // namespace gleaner::discovery
