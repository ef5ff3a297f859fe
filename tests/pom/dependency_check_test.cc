/*
 * Tests CheckDependenciesVersion. It takes a MavenProject and a CheckConfig whose lookup callback
 * answers catalogue queries. It returns Results for the dependencies and Unchecked entries that
 * carry a reason. Fakes stand in for the lookup: a map-backed one shows which dependencies are
 * looked up and how versions compare, and a counting one measures concurrency. heldLookups blocks
 * each lookup until the test releases it or the stop token fires. A FakeClock replaces time, so
 * the bound passes only when advanceUntilDone advances it from the test thread while the check
 * runs under std::async.
 */
#include "pom/dependency_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "testing/fake_clock.h"

namespace gleaner::pom {
namespace {

using namespace std::chrono_literals;

// Builds a dependency with only the three coordinates set; all other fields keep their defaults.
Dependency dep(std::string group, std::string artifact, std::string version) {
  Dependency d;
  d.GroupID = std::move(group);
  d.ArtifactID = std::move(artifact);
  d.Version = std::move(version);
  return d;
}

// A gate that lookups wait on; bounded so that a failing test cannot hang.
class gate {
 public:
  void open() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate guards against spurious wakeups and also returns at once when open ran before
    // wait.
    cv_.wait_for(l, 30s, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(DependencyCheckTest, VersionsAgainstTheCatalogue) {
  MavenProject p;
  // The key is in mixed case while the placeholder below is in lower case, so resolving it needs a
  // case-insensitive property match.
  p.Properties["Connector.Version"] = "2.0.1";
  p.Dependencies = {
      dep("org.vorn.connectors", "http", "${connector.version}"),  // 2.0.1 vs catalogue 2.1.0
      dep("org.vorn.connectors", "rc", "2.0.0-rc1"),               // vs 2.0.0
      dep("com.ostrand.modules", "older", "2.0.0"),                // vs 1.9.9
      dep("com.ostrand.modules", "numeric", "1.9.0"),              // vs 1.10.0
      dep("com.ostrand.modules", "final", "1.0.0"),                // vs 2.1.0.Final: never newer
      dep("org.vorn.connectors", "placeholder", "${missing}"),     // not usable: not looked up
      dep("org.vorn.connectors", "unknown", "1.0.0"),              // the lookup fails: unchecked
      dep("org.apache.commons", "commons-lang3", "3.12.0"),        // other group: not looked up
      dep("org.vornish", "lookalike", "1.0.0"),                    // "org.vorn." needs the dot
  };
  const std::map<std::string, std::string> catalogue = {
      {"http", "2.1.0"}, {"rc", "2.0.0"}, {"older", "1.9.9"}, {"numeric", "1.10.0"}, {"final", "2.1.0.Final"},
  };
  // The lookup runs on worker threads, so asked is guarded by mu.
  std::mutex mu;
  std::set<std::string> asked;
  CheckConfig cfg;
  cfg.lookup = [&](const std::string& group, const std::string& artifact,
                   std::stop_token) -> Result<catalogue::Asset> {
    {
      std::lock_guard<std::mutex> l(mu);
      asked.insert(artifact);
    }
    auto it = catalogue.find(artifact);
    // Artifacts missing from the map fail with this message, which the test expects to be copied
    // into the Unchecked reason.
    if (it == catalogue.end()) return Status::Error("can't retrieve asset, status code 404 Not Found");
    catalogue::Asset a;
    a.GroupID = group;
    a.AssetID = artifact;
    a.Version = it->second;
    a.Name = "asset " + artifact;
    return a;
  };
  DependencyCheck check = CheckDependenciesVersion(p, cfg);
  const std::vector<DependecyVersionCheck>& results = check.Results;
  // placeholder, commons-lang3 and lookalike are filtered out before any lookup, while unknown is
  // asked and fails.
  EXPECT_EQ(asked, (std::set<std::string>{"http", "rc", "older", "numeric", "final", "unknown"}));
  ASSERT_EQ(check.Unchecked.size(), 1u);
  EXPECT_EQ(check.Unchecked[0].Original.ArtifactID, "unknown");
  EXPECT_EQ(check.Unchecked[0].Reason, "can't retrieve asset, status code 404 Not Found");

  struct Want {
    bool checked;
    bool updateable;
    const char* latest;
  };
  // For each artifact: whether it was compared, whether the catalogue version is newer, and the
  // Latest version recorded. For example, rc 2.0.0-rc1 is older than 2.0.0, so it is updateable,
  // and numeric compares 9 below 10 as numbers, not as text.
  const std::map<std::string, Want> want = {
      {"http", {true, true, "2.1.0"}},         {"rc", {true, true, "2.0.0"}},
      {"older", {true, false, "1.9.9"}},       {"numeric", {true, true, "1.10.0"}},
      {"final", {true, false, "2.1.0.Final"}}, {"placeholder", {false, false, ""}},
      {"commons-lang3", {false, false, ""}},   {"lookalike", {false, false, ""}},
  };
  // The failed lookup gives only an Unchecked entry and no Results entry: nine dependencies give
  // eight results.
  ASSERT_EQ(results.size(), want.size());
  std::set<std::string> seen;
  for (const auto& r : results) {
    const std::string& name = r.Original.ArtifactID;
    ASSERT_TRUE(want.count(name)) << name;
    // Each dependency may appear in Results at most once.
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(r.Checked, want.at(name).checked) << name;
    EXPECT_EQ(r.Updateable, want.at(name).updateable) << name;
    EXPECT_EQ(r.Latest.Version, want.at(name).latest) << name;
    if (r.Checked) {
      EXPECT_EQ(r.Latest.Name, "asset " + name);
    }
  }
  // The record keeps the dependency as written, not the normalized version.
  for (const auto& r : results) {
    if (r.Original.ArtifactID == "http") {
      EXPECT_EQ(r.Original.Version, "${connector.version}");
    }
  }
}

TEST(DependencyCheckTest, NoDependenciesGiveAnEmptyListAtOnce) {
  CheckConfig cfg;
  cfg.lookup = [](const std::string&, const std::string&, std::stop_token) -> Result<catalogue::Asset> {
    ADD_FAILURE() << "no lookup expected";
    return catalogue::Asset();
  };
  // An empty project must return without calling lookup; the ADD_FAILURE above flags any call.
  DependencyCheck check = CheckDependenciesVersion(MavenProject(), cfg);
  EXPECT_TRUE(check.Results.empty());
  EXPECT_TRUE(check.Unchecked.empty());
}

TEST(DependencyCheckTest, TenLookupsAtATime) {
  MavenProject p;
  // Sixty lookups, far more than the ten expected to run at once.
  for (int i = 0; i < 60; i++) p.Dependencies.push_back(dep("org.vorn.x", "a" + std::to_string(i), "1.0.0"));
  std::mutex mu;
  int in_flight = 0, most = 0;
  gate ten;
  CheckConfig cfg;
  cfg.lookup = [&](const std::string&, const std::string&, std::stop_token) -> Result<catalogue::Asset> {
    {
      std::lock_guard<std::mutex> l(mu);
      // most records the peak in-flight count while the lock is held.
      most = std::max(most, ++in_flight);
      // The tenth arrival opens the gate, and every later lookup passes it at once.
      if (in_flight == 10) ten.open();
    }
    ten.wait();  // the first ten meet here, so ten run at once
    {
      std::lock_guard<std::mutex> l(mu);
      in_flight--;
    }
    catalogue::Asset a;
    a.Version = "1.0.1";
    return a;
  };
  auto results = CheckDependenciesVersion(p, cfg).Results;
  EXPECT_EQ(results.size(), 60u);
  // Exactly ten: with fewer workers, the gate would open only at its 30 s limit and most would
  // stay below ten, and more workers would raise the peak.
  EXPECT_EQ(most, 10);
  // The 1.0.1 returned by the fake lookup is newer than 1.0.0 for every dependency.
  for (const auto& r : results) EXPECT_TRUE(r.Updateable);
}

// Lookups that wait until the test releases them one by one, or until the check stops them.
struct heldLookups {
  std::mutex mu;
  std::condition_variable_any cv;
  std::vector<std::string> started;
  int released = 0;
  int stopped = 0;

  AssetLookup lookup() {
    return [this](const std::string&, const std::string& artifact,
                  std::stop_token stop) -> Result<catalogue::Asset> {
      std::unique_lock l(mu);
      started.push_back(artifact);
      // mine is this lookup's 1-based start order; the lookup proceeds once released reaches it,
      // so releases free the lookups in the order they started.
      const size_t mine = started.size();
      // Wakes any waitStarted caller as well as the waiting lookups.
      cv.notify_all();
      // Artifacts whose name starts with fast answer at once. The others wait until released; if
      // the stop token fires first, wait returns false and the lookup counts itself stopped.
      if (artifact.rfind("fast", 0) != 0 &&
          !cv.wait(l, stop, [&] { return released >= static_cast<int>(mine); })) {
        ++stopped;
        return Status::Error("stopped");
      }
      catalogue::Asset a;
      a.Version = "9.9.9";
      return a;
    };
  }
  // Waits (bounded) until `n` lookups have started.
  bool waitStarted(size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 30s, [&] { return started.size() >= n; });
  }
  void release() {
    std::lock_guard l(mu);
    ++released;
    cv.notify_all();
  }
};

// Moves `clock` past the bound until the check running in `done` returns, and gives its result: the
// check may start its wait only after an advance (and then waits for the next one). Gives up, and
// fails, after 30 seconds.
DependencyCheck advanceUntilDone(testing::FakeClock& clock, std::chrono::milliseconds bound,
                                 std::future<DependencyCheck>& done) {
  // A wall-clock limit, independent of the fake clock.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  do {
    // Each round advances just past the bound, so any wait the check has begun expires by the next
    // advance.
    clock.Advance(bound + 1ms);
  } while (done.wait_for(10ms) != std::future_status::ready && std::chrono::steady_clock::now() < give_up);
  // Fails the test if the limit was reached; the get() below then blocks until the check returns.
  EXPECT_EQ(done.wait_for(0s), std::future_status::ready) << "the check did not end at its bound";
  return done.get();
}

TEST(DependencyCheckTest, QueuedJobsRunInTurnAndNoneIsDropped) {
  MavenProject p;
  for (int i = 0; i < 5; i++) p.Dependencies.push_back(dep("org.vorn.x", "a" + std::to_string(i), "1.0.0"));
  heldLookups held;
  testing::FakeClock clock;  // never advanced: the bound does not pass
  CheckConfig cfg;
  // One worker and a queue of two for five jobs: the check has to feed the queue in turns instead
  // of dropping what does not fit.
  cfg.workers = 1;
  cfg.queue_capacity = 2;
  cfg.clock = &clock;
  cfg.lookup = held.lookup();
  auto done = std::async(std::launch::async, [&] { return CheckDependenciesVersion(p, cfg); });
  for (size_t n = 1; n <= 5; ++n) {
    ASSERT_TRUE(held.waitStarted(n));
    {
      std::lock_guard l(held.mu);
      EXPECT_EQ(held.started.size(), n) << "one worker: the next lookup starts only after a release";
    }
    held.release();
  }
  EXPECT_EQ(done.get().Results.size(), 5u);
  // Jobs start in the order the dependencies are listed.
  EXPECT_EQ(held.started, (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4"}));
}

TEST(DependencyCheckTest, TheBoundStopsRunningLookupsAndDropsQueuedOnes) {
  MavenProject p;
  p.Dependencies = {
      dep("org.vorn.x", "slow-1", "1.0.0"),   dep("org.vorn.x", "slow-2", "1.0.0"),
      dep("org.vorn.x", "queued-1", "1.0.0"), dep("org.vorn.x", "queued-2", "1.0.0"),
      dep("org.other", "fast", "1.0.0"),
  };
  heldLookups held;
  testing::FakeClock clock;
  CheckConfig cfg;
  // slow-1 and slow-2 take both workers, which leaves queued-1 and queued-2 waiting.
  cfg.workers = 2;
  cfg.clock = &clock;
  cfg.lookup = held.lookup();
  auto done = std::async(std::launch::async, [&] { return CheckDependenciesVersion(p, cfg); });
  // Both workers must be held before the clock moves, so the bound finds two lookups running and
  // two still queued.
  ASSERT_TRUE(held.waitStarted(2));
  // Both workers were held by slow lookups: nothing finished, and the check ended them. What was
  // to be looked up is named as not checked; "fast" is of another group.
  DependencyCheck check = advanceUntilDone(clock, cfg.bound, done);
  EXPECT_TRUE(check.Results.empty());
  std::vector<std::string> unchecked;
  for (const auto& u : check.Unchecked) {
    unchecked.push_back(u.Original.ArtifactID);
    // The reason gives the default bound in milliseconds.
    EXPECT_EQ(u.Reason, "no answer within 30000 ms");
  }
  // Unchecked lists both the stopped and the dropped jobs, in dependency order.
  EXPECT_EQ(unchecked, (std::vector<std::string>{"slow-1", "slow-2", "queued-1", "queued-2"}));
  std::lock_guard l(held.mu);
  // Only the two running lookups saw their stop token fire.
  EXPECT_EQ(held.stopped, 2);
  EXPECT_EQ(held.started.size(), 2u) << "jobs still queued at the bound are dropped, not started";
}

TEST(DependencyCheckTest, RecordsFinishedBeforeTheBoundAreKept) {
  MavenProject p;
  // One worker takes the jobs in order: when "slow" starts, the others have finished.
  p.Dependencies = {dep("org.other", "a", "1"), dep("org.other", "b", "2"),
                    dep("com.ostrand.y", "fast", "1.0.0"), dep("org.vorn.x", "slow", "1.0.0")};
  heldLookups held;
  testing::FakeClock clock;
  CheckConfig cfg;
  cfg.workers = 1;
  cfg.clock = &clock;
  cfg.lookup = held.lookup();
  auto done = std::async(std::launch::async, [&] { return CheckDependenciesVersion(p, cfg); });
  // a and b belong to a group that is not looked up, so the first two lookups to start are fast
  // and then slow.
  ASSERT_TRUE(held.waitStarted(2));  // "fast", then "slow"
  DependencyCheck check = advanceUntilDone(clock, cfg.bound, done);
  std::set<std::string> names;
  for (const auto& r : check.Results) names.insert(r.Original.ArtifactID);
  // Results that finished before the bound are kept; only slow, still running at the bound,
  // becomes unchecked.
  EXPECT_EQ(names, (std::set<std::string>{"a", "b", "fast"}));
  ASSERT_EQ(check.Unchecked.size(), 1u);
  EXPECT_EQ(check.Unchecked[0].Original.ArtifactID, "slow");
}

}  // namespace
}  // namespace gleaner::pom
