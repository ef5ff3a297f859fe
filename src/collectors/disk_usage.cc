/*
 * Builds a volume's DiskUsage from the platform's space query and formats it as report text.
 */
#include "collectors/disk_usage.h"

#include <fmt/format.h>

#include <cmath>

#include "platform/system.h"

namespace gleaner::collectors::du {
namespace {
constexpr uint64_t kKiB = 1024;
}  // namespace

std::string DiskUsage::Report(const std::string& base_path) const {
  float usage = Usage() * 100.0f;
  // A volume with nothing used and nothing free gives 0/0, which is printed as "NaN".
  std::string usage_text = std::isnan(usage) ? "NaN" : fmt::format("{:f}", usage);
  // Integer division truncates, so 1.5 MiB is shown as 1 MBytes.
  return fmt::format(
      "Base path: {}\nFree: {} MBytes\nAvailable: {} MBytes\nSize: {} MBytes\nUsed: {} MBytes\nUsage: {} "
      "%\n\n",
      base_path, Free() / (kKiB * kKiB), Available() / (kKiB * kKiB), Size() / (kKiB * kKiB),
      Used() / (kKiB * kKiB), usage_text);
}

Result<DiskUsage> NewDiskUsage(platform::System& system, const std::string& path) {
  auto space = system.DiskSpaceOf(path);
  if (!space.ok()) return space.status();
  // The query's total free space becomes availBytes, and the user's share becomes freeBytes.
  return DiskUsage{space->free_for_user, space->total, space->free_total};
}

}  // namespace gleaner::collectors::du
