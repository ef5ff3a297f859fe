// The dependency check of a project: each dependency from Ostrand's groups ("org.vorn." and
// "com.ostrand.") with a usable version is looked up in the asset catalogue, up to 10 at a time,
// to tell which have a newer release. The check owns its workers: when its bound passes, the
// lookups still running are stopped (their requests aborted) and joined before it returns.
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/status.h"
#include "catalogue/asset.h"
#include "platform/clock.h"
#include "pom/maven_project.h"

namespace gleaner::pom {

// The result for one dependency.
struct DependecyVersionCheck {
  Dependency Original;      // the dependency as written in the project
  bool Updateable = false;  // the catalogue holds a newer version
  bool Checked = false;     // the catalogue was asked and answered
  catalogue::Asset Latest;  // the catalogue's asset; empty when not checked
};

// A dependency the catalogue was to be asked about but that could not be checked.
struct UncheckedDependency {
  Dependency Original;
  std::string Reason;  // the lookup's error, or that it did not finish within the bound
};

// The outcome of a check: the records of the finished jobs, and what could not be checked.
struct DependencyCheck {
  std::vector<DependecyVersionCheck> Results;  // in the order the jobs finished
  std::vector<UncheckedDependency> Unchecked;  // in the project's order
};

// Looks one asset up by group id and artifact id; a stop asked through the token ends it early.
using AssetLookup = std::function<Result<catalogue::Asset>(
    const std::string& group_id, const std::string& artifact_id, std::stop_token stop)>;

struct CheckConfig {
  AssetLookup lookup;                      // empty: the catalogue client with the settings in force
  std::chrono::milliseconds bound{30000};  // the caller's wait after the last job is queued
  size_t workers = 10;                     // lookups at once
  size_t queue_capacity = 100;             // jobs waiting for a worker; queuing waits when full
  platform::Clock* clock = nullptr;        // measures the bound; null: the steady clock
};

// Runs the check over project.Dependencies. Results holds one record per finished job, in the
// order the jobs finished: dependencies outside the two groups or with an unusable version come
// back with both flags false. A dependency that was to be looked up but whose lookup failed (the
// debug log names it), or did not finish within the bound, has no record and is in Unchecked with
// the reason ("no answer within <N> ms" for the bound). When the bound passes first, jobs not yet
// started are dropped and running lookups are stopped, their results discarded, and the time-out
// is logged at debug level.
DependencyCheck CheckDependenciesVersion(const MavenProject& project, const CheckConfig& config);

}  // namespace gleaner::pom
