// VornProcess: one detected runtime process and its facts. A plain value; copy it freely.
// A record for a runtime that is not running has Pid 0 and only its homes set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/identity.h"

namespace gleaner::discovery {

struct VornProcess {
  int32_t Pid = 0;
  std::string Cmd;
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

  // Pid in decimal.
  std::string StringPid() const;
  // The record as indented JSON (keys in field order, tab indentation, <>& escaped). The
  // command line is stored with secret values of -D options replaced.
  std::string ToJSON() const;
  // Default text form used in debug records: field values separated by spaces, in braces (the
  // command line with secret values replaced, as in ToJSON).
  std::string DebugString() const;
};

}  // namespace gleaner::discovery
