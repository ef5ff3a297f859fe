// The disk-usage query behind the DiskUsage collector: the space of the volume that holds a path,
// and its report text. Plain values; thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/status.h"
#include "platform/system.h"

namespace gleaner::collectors::du {

// The space of one volume. Used is the space that files take: the size less every free byte (not
// less the free bytes an unprivileged account may use, which leaves out the blocks kept for root
// and overstates what is used). Usage is the used share of the space an unprivileged account can
// have, as df shows it: used / (used + free for the user).
struct DiskUsage {
  uint64_t freeBytes = 0;   // free bytes available to the calling user
  uint64_t totalBytes = 0;  // size of the volume
  uint64_t availBytes = 0;  // free bytes overall

  uint64_t Free() const { return freeBytes; }
  uint64_t Available() const { return availBytes; }
  uint64_t Size() const { return totalBytes; }
  uint64_t Used() const { return totalBytes - std::min(availBytes, totalBytes); }
  float Usage() const {
    return static_cast<float>(Used()) / static_cast<float>(Used() + std::min(freeBytes, availBytes));
  }

  // The report: "Base path: {}", then Free (for the user), Available (overall), Size and Used in
  // whole MiB ("{} MBytes") and "Usage: %f %" with a blank line after it.
  std::string Report(const std::string& base_path) const;
};

// The space of the volume holding `path` (through the platform's system). Error: the query's.
Result<DiskUsage> NewDiskUsage(platform::System& system, const std::string& path);

}  // namespace gleaner::collectors::du
