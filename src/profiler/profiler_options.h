// The options through which the profile command hands interval, count, configuration and index
// path to the profiler's constructor. Each option edits a profilerOptions record; later options
// override earlier ones. Plain values; not synchronised.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "profiler/profiler_config.h"

namespace gleaner::profiler {

struct profilerOptions {
  std::chrono::nanoseconds profInterval = std::chrono::seconds(5);  // used without a configuration
  int64_t profCount = 0;                                            // used without a configuration
  std::string snapshotPath;                                         // the index "snapshots.txt"
  std::shared_ptr<const ProfilerConfig> config;                     // explicit; may be absent
};

using ProfilerOption = std::function<void(profilerOptions&)>;

ProfilerOption WithInterval(std::chrono::nanoseconds interval);
ProfilerOption WithCount(int64_t count);
ProfilerOption WithSnapshotPath(std::string path);
// `config` may be null (no explicit configuration).
ProfilerOption WithProfileConfig(std::shared_ptr<const ProfilerConfig> config);

// Applies `options` in order over the defaults and returns the effective configuration: the
// explicit one unchanged when given, otherwise DefaultConfig with the interval (whole seconds and
// as a duration) and count of the options. Also gives the index path through `snapshot_path`.
std::shared_ptr<const ProfilerConfig> EffectiveConfig(const std::vector<ProfilerOption>& options,
                                                      std::string* snapshot_path);

}  // namespace gleaner::profiler
