/*
 * Describes the installation for the update service. ReadHostFacts gathers machine facts and
 * leaves each unreadable one empty. NewCode turns those facts into a Code, and JSON serialises the
 * Code with its keys in field order. Header base64-encodes that JSON.
 */
#include "selfupdate/code.h"

#include "base/base64.h"
#include "base/json.h"
#include "base/strings.h"
#include "platform/os_release.h"

namespace gleaner::selfupdate {
namespace {

// A fact as one word of OSInfo: "unknown" when missing or empty, spaces inside replaced.
std::string word(const std::optional<std::string>& fact) {
  // Example: " Arch Linux " becomes "Arch_Linux"; a missing fact, or one holding only spaces,
  // becomes "unknown".
  if (!fact || strings::TrimSpace(*fact).empty()) return "unknown";
  return strings::ReplaceAll(strings::TrimSpace(*fact), " ", "_");
}

template <typename T>
std::optional<T> known(Result<T> r) {
  // The error's reason is dropped, so a failed read simply leaves the fact absent.
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

}  // namespace

std::string Code::JSON() const {
  // An ordered object keeps insertion order, so the keys come out in the order they are assigned
  // below.
  json::ordered j;
  j["product"] = Product;
  j["client"] = Client;
  j["vorn_version"] = VornVersion;
  j["java_version"] = JavaVersion;
  j["os"] = OS;
  j["arch"] = Arch;
  j["total_mem"] = TotalMem;
  j["total_cpus"] = TotalCpus;
  j["total_apps"] = TotalApps;
  j["total_runtimes"] = TotalRuntimes;
  j["os_info"] = OSInfo;
  j["command"] = Command;
  j["tool_version"] = ToolVersion;
  return json::Compact(j);
}

std::string Code::Header() const { return base64::Encode(JSON()); }

std::string Code::DebugString() const {
  return fmt::format("{{{} {} {} {} {} {} {} {} {} {} {} {} {}}}", Product, Client, VornVersion, JavaVersion,
                     OS, Arch, TotalMem, TotalCpus, TotalApps, TotalRuntimes, OSInfo, Command, ToolVersion);
}

HostFacts ReadHostFacts(platform::System& system, const std::string& os_release_path) {
  HostFacts h;
  h.host_name = known(system.HostName());
  h.total_memory = known(system.TotalMemory());
  h.logical_cpus = known(system.LogicalCores());
  if (Result<std::string> kernel = system.ProcFile("sys/kernel/osrelease"); kernel.ok())
    h.kernel_release = std::string(strings::TrimSpace(*kernel));
  // If os-release cannot be read, both the ID and the version ID stay empty.
  if (Result<platform::OsRelease> os = platform::ReadOsRelease(os_release_path); os.ok()) {
    h.os_id = os->id;
    h.os_version_id = os->version_id;
  }
  return h;
}

Code NewCode(std::string_view product, std::string_view client, const HostFacts& host) {
  Code c;
  c.Product = std::string(product);
  // With an empty client and an unknown host name, Client is "".
  c.Client = client.empty() ? host.host_name.value_or("") : std::string(client);
  c.OS = "linux";
  c.Arch = "amd64";
  // Shifting right by 20 converts bytes to MiB, rounding down: 17179869184 bytes gives 16384.
  c.TotalMem = host.total_memory.value_or(0) >> 20;
  c.TotalCpus = host.logical_cpus.value_or(0);
  // Example: ID "debian", kernel "6.1.0-18-amd64" and VERSION_ID "12" give "linux debian
  // 6.1.0-18-amd64 12".
  c.OSInfo =
      fmt::format("linux {} {} {}", word(host.os_id), word(host.kernel_release), word(host.os_version_id));
  return c;
}

}  // namespace gleaner::selfupdate
