#include "pom/dependency_check.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/logger.h"
#include "base/strings.h"
#include "catalogue/client.h"

namespace gleaner::pom {
namespace {

struct job {
  Dependency dependency;
  NormalizedVersion version;
};

// Everything the workers touch. Owned jointly by the caller and the workers, so that workers
// still running after the caller has returned use nothing that was freed.
struct shared {
  explicit shared(AssetLookup fn, size_t capacity) : lookup(std::move(fn)), capacity(capacity) {}

  const AssetLookup lookup;
  const size_t capacity;
  std::mutex mu;
  std::condition_variable changed;  // a job was queued or taken, a job ended, or the check closed
  std::deque<job> jobs;
  bool closed = false;                         // every job is queued
  bool abandoned = false;                      // the caller stopped waiting: take no more jobs
  size_t ended = 0;                            // jobs that ended, with or without a record
  std::vector<DependecyVersionCheck> results;  // one place per dependency, filled in finishing order
};

bool fromOstrand(const std::string& group) {
  return strings::StartsWith(group, "org.vorn.") || strings::StartsWith(group, "com.ostrand.");
}

// Runs one job; gives no record when the lookup failed.
std::optional<DependecyVersionCheck> runJob(const AssetLookup& lookup, const job& j) {
  DependecyVersionCheck rec;
  rec.Original = j.dependency;
  const Dependency& d = j.dependency;
  if (fromOstrand(d.GroupID) && j.version.usable) {
    log::Debug("{} {} {}", d.GroupID, d.ArtifactID, j.version.version);
    Result<catalogue::Asset> asset = lookup(d.GroupID, d.ArtifactID);
    if (!asset.ok()) {
      log::Debug("can't retrieve bazaar asset {} {}, {}", d.GroupID, d.ArtifactID, asset.status().message());
      return std::nullopt;
    }
    rec.Checked = true;
    rec.Latest = std::move(asset).value();
    rec.Updateable = rec.Latest.Compare(j.version.version) > 0;
  }
  return rec;
}

void work(std::shared_ptr<shared> s) {
  while (true) {
    job j;
    {
      std::unique_lock<std::mutex> lock(s->mu);
      s->changed.wait(lock, [&] { return s->abandoned || !s->jobs.empty() || s->closed; });
      if (s->abandoned || s->jobs.empty()) return;
      j = std::move(s->jobs.front());
      s->jobs.pop_front();
    }
    s->changed.notify_all();
    std::optional<DependecyVersionCheck> rec = runJob(s->lookup, j);
    {
      std::lock_guard<std::mutex> lock(s->mu);
      // The record goes in before the job counts as finished, so every counted record can be taken.
      if (rec) s->results.push_back(std::move(*rec));
      s->ended++;
    }
    s->changed.notify_all();
  }
}

}  // namespace

std::vector<DependecyVersionCheck> CheckDependenciesVersion(const MavenProject& project,
                                                            const CheckConfig& config) {
  const size_t total = project.Dependencies.size();
  if (total == 0) return {};
  AssetLookup lookup = config.lookup;
  if (!lookup) {
    lookup = [client = catalogue::DefaultClientConfig()](const std::string& group,
                                                         const std::string& artifact) {
      return catalogue::Retrieve(client, group, artifact);
    };
  }
  auto s = std::make_shared<shared>(std::move(lookup), config.queue_capacity > 0 ? config.queue_capacity : 1);
  s->results.reserve(total);

  size_t started = 0;
  const size_t want_workers = std::min(config.workers > 0 ? config.workers : 1, total);
  for (; started < want_workers; started++) {
    try {
      std::thread(work, s).detach();
    } catch (const std::system_error& e) {
      log::Debug("Can't start a dependency check worker, {}", e.what());
      break;
    }
  }
  if (started == 0) return {};

  for (const Dependency& d : project.Dependencies) {
    job j{d, project.NormalizeVersion(d.Version)};
    std::unique_lock<std::mutex> lock(s->mu);
    s->changed.wait(lock, [&] { return s->jobs.size() < s->capacity; });
    s->jobs.push_back(std::move(j));
    lock.unlock();
    s->changed.notify_all();
  }

  std::unique_lock<std::mutex> lock(s->mu);
  s->closed = true;
  s->changed.notify_all();
  const bool all_ended = s->changed.wait_for(lock, config.bound, [&] { return s->ended == total; });
  s->abandoned = !all_ended;
  // Only records that are in place count: a job adds its record before it counts as finished.
  std::vector<DependecyVersionCheck> out = s->results;
  lock.unlock();
  if (!all_ended) {
    s->changed.notify_all();
    log::Debug("Can't finish the parallel process of dependencies, {}",
               fmt::format("timeout: not finished within {} ms", config.bound.count()));
  }
  return out;
}

std::vector<DependecyVersionCheck> MavenProject::CheckDependenciesVersion() const {
  return pom::CheckDependenciesVersion(*this, CheckConfig{});
}

}  // namespace gleaner::pom
