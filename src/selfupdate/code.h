// Code: what the tool tells the update service about its installation (product, host, runtimes,
// command), and its encoding for the service's "Code" header. Plain values and pure functions,
// except ReadHostFacts, which reads the machine; all thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace gleaner::selfupdate {

struct Code {
  std::string Product;  // the tool's product name ("gleaner"); required
  std::string Client;   // the caller's name; the host name when the caller gives none
  std::string VornVersion;
  std::string JavaVersion;
  std::string OS;         // "linux"
  std::string Arch;       // "amd64"
  uint64_t TotalMem = 0;  // MiB
  int64_t TotalCpus = 0;  // logical processors
  int64_t TotalApps = 0;
  int64_t TotalRuntimes = 0;
  std::string OSInfo;  // "linux <ID> <kernel release> <VERSION_ID>"
  std::string Command;
  std::string ToolVersion;

  // The record as compact JSON, keys in field order ("product", "client", "vorn_version",
  // "java_version", "os", "arch", "total_mem", "total_cpus", "total_apps", "total_runtimes",
  // "os_info", "command", "tool_version"); "<", ">" and "&" escaped; invalid UTF-8 replaced.
  std::string JSON() const;
  // JSON() in standard base64, the value of the "Code" header.
  std::string Header() const;
  // The field values separated by spaces, in braces (for error texts).
  std::string DebugString() const;
};

// The machine's facts that a Code carries; a fact that could not be read is empty.
struct HostFacts {
  std::optional<std::string> host_name;
  std::optional<uint64_t> total_memory;  // bytes
  std::optional<int64_t> logical_cpus;
  std::optional<std::string> os_id;           // ID of os-release
  std::optional<std::string> kernel_release;  // as uname reports it
  std::optional<std::string> os_version_id;   // VERSION_ID of os-release
};

// Reads the facts through `system` (the kernel release from its sys/kernel/osrelease, which is
// what uname reports) and the os-release file `os_release_path` (empty: the system's). Never
// fails: a fact that cannot be read is left empty.
HostFacts ReadHostFacts(platform::System& system, const std::string& os_release_path = "");

// A Code with Product, Client (the host name when `client` is empty), OS "linux", Arch "amd64",
// TotalMem (bytes shifted right by 20; 0 when unknown), TotalCpus and OSInfo ("linux", the OS
// id, the kernel release and the version id joined by spaces, "unknown" for a fact not known)
// filled; the other fields empty or zero.
Code NewCode(std::string_view product, std::string_view client, const HostFacts& host);

}  // namespace gleaner::selfupdate
