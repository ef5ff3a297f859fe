#include "pom/dependency_check.h"

#include <mutex>
#include <optional>

#include "base/logger.h"
#include "base/strings.h"
#include "catalogue/client.h"
#include "platform/task_group.h"

namespace gleaner::pom {
namespace {

bool fromOstrand(const std::string& group) {
  return strings::StartsWith(group, "org.vorn.") || strings::StartsWith(group, "com.ostrand.");
}

// Runs one job; gives no record when the lookup failed.
std::optional<DependecyVersionCheck> runJob(const AssetLookup& lookup, const Dependency& d,
                                            const NormalizedVersion& version, std::stop_token stop) {
  DependecyVersionCheck rec;
  rec.Original = d;
  if (fromOstrand(d.GroupID) && version.usable) {
    log::Debug("{} {} {}", d.GroupID, d.ArtifactID, version.version);
    Result<catalogue::Asset> asset = lookup(d.GroupID, d.ArtifactID, std::move(stop));
    if (!asset.ok()) {
      log::Debug("can't retrieve bazaar asset {} {}, {}", d.GroupID, d.ArtifactID, asset.status().message());
      return std::nullopt;
    }
    rec.Checked = true;
    rec.Latest = std::move(asset).value();
    rec.Updateable = rec.Latest.Compare(version.version) > 0;
  }
  return rec;
}

}  // namespace

std::vector<DependecyVersionCheck> CheckDependenciesVersion(const MavenProject& project,
                                                            const CheckConfig& config) {
  if (project.Dependencies.empty()) return {};
  AssetLookup lookup = config.lookup;
  if (!lookup) {
    lookup = [client = catalogue::DefaultClientConfig()](const std::string& group,
                                                         const std::string& artifact, std::stop_token stop) {
      return catalogue::Retrieve(client, group, artifact, std::move(stop));
    };
  }
  std::mutex mu;
  std::vector<DependecyVersionCheck> results;  // filled in finishing order
  bool collecting = true;                      // false once the bound passed: late records are dropped
  platform::TaskGroup group(config.workers > 0 ? config.workers : 1,
                            config.queue_capacity > 0 ? config.queue_capacity : 1, config.clock);
  for (const Dependency& d : project.Dependencies) {
    Status added = group.Add([&, d, version = project.NormalizeVersion(d.Version)](std::stop_token stop) {
      std::optional<DependecyVersionCheck> rec = runJob(lookup, d, version, std::move(stop));
      std::lock_guard lock(mu);
      if (rec && collecting) results.push_back(std::move(*rec));
      return Status::Ok();
    });
    if (!added.ok()) {
      log::Debug("Can't check dependency {} {}, {}", d.GroupID, d.ArtifactID, added.message());
      break;
    }
  }
  Status waited = group.WaitFor(config.bound);
  if (waited.Is(Status::Kind::kTimeout)) {
    log::Debug("Can't finish the parallel process of dependencies, {}",
               fmt::format("timeout: not finished within {} ms", config.bound.count()));
  }
  {
    std::lock_guard lock(mu);
    collecting = false;
  }
  group.Stop();
  return results;
}

std::vector<DependecyVersionCheck> MavenProject::CheckDependenciesVersion() const {
  return pom::CheckDependenciesVersion(*this, CheckConfig{});
}

}  // namespace gleaner::pom
