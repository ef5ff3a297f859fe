/*
 * Builds closures that each set one field of a profilerOptions record, and folds a list of them
 * into the configuration the profiler runs with. EffectiveConfig applies the options in list
 * order, so a later option overrides an earlier one, and it skips empty functions. An explicit
 * configuration is returned as it stands; only without one is a configuration built from the
 * defaults.
 */
#include "profiler/profiler_options.h"

namespace gleaner::profiler {

ProfilerOption WithInterval(std::chrono::nanoseconds interval) {
  return [interval](profilerOptions& o) { o.profInterval = interval; };
}

ProfilerOption WithCount(int64_t count) {
  return [count](profilerOptions& o) { o.profCount = count; };
}

ProfilerOption WithSnapshotPath(std::string path) {
  return [path = std::move(path)](profilerOptions& o) { o.snapshotPath = path; };
}

ProfilerOption WithProfileConfig(std::shared_ptr<const ProfilerConfig> config) {
  return [config = std::move(config)](profilerOptions& o) { o.config = config; };
}

std::shared_ptr<const ProfilerConfig> EffectiveConfig(const std::vector<ProfilerOption>& options,
                                                      std::string* snapshot_path) {
  profilerOptions o;
  for (const auto& option : options) {
    if (option) option(o);
  }
  if (snapshot_path) *snapshot_path = o.snapshotPath;
  if (o.config) return o.config;
  auto cfg = std::make_shared<ProfilerConfig>(DefaultConfig());
  // duration_cast truncates toward zero: an interval of 2500ms gives IntervalSec 2, while
  // intervalSecTime on the next line keeps the full 2.5s.
  cfg->IntervalSec = std::chrono::duration_cast<std::chrono::seconds>(o.profInterval).count();
  cfg->intervalSecTime = o.profInterval;
  cfg->Count = o.profCount;
  return cfg;
}

}  // namespace gleaner::profiler
