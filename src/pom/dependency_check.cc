/*
 * Checks a parsed project's dependencies against the asset catalogue in parallel and sorts what
 * comes back into records and unchecked entries. All versions are normalized first, then one
 * runJob per dependency is queued on a TaskGroup. Jobs write the shared vectors only under mu.
 * After the wait, collection is closed before the group stops, and every dependency that was due a
 * lookup but has no record is listed with a reason.
 */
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

// The outcome of one job: its record, or why the lookup failed.
struct jobOutcome {
  std::optional<DependecyVersionCheck> record;
  std::string failure;
};

// Only a dependency that passes the group prefix test and has a usable version is looked up; any
// other gets a record with both flags false. The stop token is handed to the lookup so that
// stopping the group can end a request early. A failed lookup gives no record and returns its
// message as the failure.
jobOutcome runJob(const AssetLookup& lookup, const Dependency& d, const NormalizedVersion& version,
                  std::stop_token stop) {
  DependecyVersionCheck rec;
  rec.Original = d;
  if (fromOstrand(d.GroupID) && version.usable) {
    log::Debug("{} {} {}", d.GroupID, d.ArtifactID, version.version);
    Result<catalogue::Asset> asset = lookup(d.GroupID, d.ArtifactID, std::move(stop));
    if (!asset.ok()) {
      log::Debug("can't retrieve bazaar asset {} {}, {}", d.GroupID, d.ArtifactID, asset.status().message());
      return {std::nullopt, asset.status().message()};
    }
    rec.Checked = true;
    rec.Latest = std::move(asset).value();
    // Updateable is set when the catalogue asset compares greater than the normalized version.
    rec.Updateable = rec.Latest.Compare(version.version) > 0;
  }
  return {std::move(rec), ""};
}

}  // namespace

DependencyCheck CheckDependenciesVersion(const MavenProject& project, const CheckConfig& config) {
  // With no dependencies nothing is queued, and both lists come back empty.
  if (project.Dependencies.empty()) return {};
  AssetLookup lookup = config.lookup;
  if (!lookup) {
    // The init-capture keeps one copy of the default client settings, shared by every job of this
    // call.
    lookup = [client = catalogue::DefaultClientConfig()](const std::string& group,
                                                         const std::string& artifact, std::stop_token stop) {
      return catalogue::Retrieve(client, group, artifact, std::move(stop));
    };
  }
  const std::vector<Dependency>& deps = project.Dependencies;
  std::vector<NormalizedVersion> versions;
  for (const Dependency& d : deps) versions.push_back(project.NormalizeVersion(d.Version));
  std::mutex mu;
  DependencyCheck check;
  // Per dependency, why it was not checked: empty while its job has not ended.
  std::vector<std::string> failures(deps.size());
  // Written only under mu: std::vector<bool> packs its elements into shared words, so unlocked
  // writes from two jobs to different indices would race.
  std::vector<bool> ended(deps.size(), false);
  bool collecting = true;       // false once the bound passed: late outcomes are dropped
  size_t queued = deps.size();  // the jobs from this one on could not be queued
  std::string not_queued;       // why
  // A zero worker count or queue capacity is raised to 1.
  platform::TaskGroup group(config.workers > 0 ? config.workers : 1,
                            config.queue_capacity > 0 ? config.queue_capacity : 1, config.clock);
  for (size_t i = 0; i < deps.size(); ++i) {
    Status added = group.Add([&, i](std::stop_token stop) {
      jobOutcome outcome = runJob(lookup, deps[i], versions[i], std::move(stop));
      std::lock_guard lock(mu);
      if (!collecting) return Status::Ok();
      ended[i] = true;
      if (outcome.record) check.Results.push_back(std::move(*outcome.record));
      failures[i] = std::move(outcome.failure);
      return Status::Ok();
    });
    if (!added.ok()) {
      log::Debug("Can't check dependency {} {}, {}", deps[i].GroupID, deps[i].ArtifactID, added.message());
      // Jobs from i on take the Add error as their reason. With 3 dependencies and a refusal at
      // i=1, dependencies 1 and 2 are reported with not_queued.
      queued = i;
      not_queued = added.message();
      break;
    }
  }
  Status waited = group.WaitFor(config.bound);
  // With the default bound this reads "no answer within 30000 ms". It is the reason given for
  // queued jobs that never ended.
  const std::string timeout = fmt::format("no answer within {} ms", config.bound.count());
  if (waited.Is(Status::Kind::kTimeout))
    log::Debug("Can't finish the parallel process of dependencies, {}", timeout);
  {
    // Once collection is closed, a job that finishes returns without touching check, ended or
    // failures, so the loop below reads settled values.
    std::lock_guard lock(mu);
    collecting = false;
  }
  group.Stop();
  for (size_t i = 0; i < deps.size(); ++i) {
    // The same filter as runJob, so only dependencies that were due a lookup can be reported.
    if (!fromOstrand(deps[i].GroupID) || !versions[i].usable) continue;
    if (ended[i] && failures[i].empty()) continue;
    // A job's own failure comes first, then a refusal to queue, else the time-out.
    std::string reason = ended[i] ? failures[i] : i >= queued ? not_queued : timeout;
    check.Unchecked.push_back({deps[i], std::move(reason)});
  }
  return check;
}

// Uses the CheckConfig defaults.
DependencyCheck MavenProject::CheckDependenciesVersion() const {
  return pom::CheckDependenciesVersion(*this, CheckConfig{});
}

}  // namespace gleaner::pom
