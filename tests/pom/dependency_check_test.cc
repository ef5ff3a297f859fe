#include "pom/dependency_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>

namespace gleaner::pom {
namespace {

using namespace std::chrono_literals;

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
    cv_.wait_for(l, 30s, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(DependencyCheckTest, VersionsAgainstTheCatalogue) {
  MavenProject p;
  p.Properties["Connector.Version"] = "2.0.1";
  p.Dependencies = {
      dep("org.vorn.connectors", "http", "${connector.version}"),  // 2.0.1 vs catalogue 2.1.0
      dep("org.vorn.connectors", "rc", "2.0.0-rc1"),               // vs 2.0.0
      dep("com.ostrand.modules", "older", "2.0.0"),                // vs 1.9.9
      dep("com.ostrand.modules", "numeric", "1.9.0"),              // vs 1.10.0
      dep("com.ostrand.modules", "final", "1.0.0"),                // vs 2.1.0.Final: never newer
      dep("org.vorn.connectors", "placeholder", "${missing}"),     // not usable: not looked up
      dep("org.vorn.connectors", "unknown", "1.0.0"),              // the lookup fails: no record
      dep("org.apache.commons", "commons-lang3", "3.12.0"),        // other group: not looked up
      dep("org.vornish", "lookalike", "1.0.0"),                    // "org.vorn." needs the dot
  };
  const std::map<std::string, std::string> catalogue = {
      {"http", "2.1.0"}, {"rc", "2.0.0"}, {"older", "1.9.9"}, {"numeric", "1.10.0"}, {"final", "2.1.0.Final"},
  };
  std::mutex mu;
  std::set<std::string> asked;
  CheckConfig cfg;
  cfg.lookup = [&](const std::string& group, const std::string& artifact) -> Result<catalogue::Asset> {
    {
      std::lock_guard<std::mutex> l(mu);
      asked.insert(artifact);
    }
    auto it = catalogue.find(artifact);
    if (it == catalogue.end()) return Status::Error("can't retrieve asset, status code 404 Not Found");
    catalogue::Asset a;
    a.GroupID = group;
    a.AssetID = artifact;
    a.Version = it->second;
    a.Name = "asset " + artifact;
    return a;
  };
  auto results = CheckDependenciesVersion(p, cfg);
  EXPECT_EQ(asked, (std::set<std::string>{"http", "rc", "older", "numeric", "final", "unknown"}));

  struct Want {
    bool checked;
    bool updateable;
    const char* latest;
  };
  const std::map<std::string, Want> want = {
      {"http", {true, true, "2.1.0"}},         {"rc", {true, true, "2.0.0"}},
      {"older", {true, false, "1.9.9"}},       {"numeric", {true, true, "1.10.0"}},
      {"final", {true, false, "2.1.0.Final"}}, {"placeholder", {false, false, ""}},
      {"commons-lang3", {false, false, ""}},   {"lookalike", {false, false, ""}},
  };
  ASSERT_EQ(results.size(), want.size());
  std::set<std::string> seen;
  for (const auto& r : results) {
    const std::string& name = r.Original.ArtifactID;
    ASSERT_TRUE(want.count(name)) << name;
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
  cfg.lookup = [](const std::string&, const std::string&) -> Result<catalogue::Asset> {
    ADD_FAILURE() << "no lookup expected";
    return catalogue::Asset();
  };
  EXPECT_TRUE(CheckDependenciesVersion(MavenProject(), cfg).empty());
}

TEST(DependencyCheckTest, TenLookupsAtATime) {
  MavenProject p;
  for (int i = 0; i < 60; i++) p.Dependencies.push_back(dep("org.vorn.x", "a" + std::to_string(i), "1.0.0"));
  std::mutex mu;
  int in_flight = 0, most = 0;
  gate ten;
  CheckConfig cfg;
  cfg.lookup = [&](const std::string&, const std::string&) -> Result<catalogue::Asset> {
    {
      std::lock_guard<std::mutex> l(mu);
      most = std::max(most, ++in_flight);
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
  auto results = CheckDependenciesVersion(p, cfg);
  EXPECT_EQ(results.size(), 60u);
  EXPECT_EQ(most, 10);
  for (const auto& r : results) EXPECT_TRUE(r.Updateable);
}

TEST(DependencyCheckTest, QueuingWaitsWhileTheQueueIsFull) {
  MavenProject p;
  for (int i = 0; i < 5; i++) p.Dependencies.push_back(dep("org.vorn.x", "a" + std::to_string(i), "1.0.0"));
  auto release = std::make_shared<gate>();  // outlives the test for the lookup left running
  CheckConfig cfg;
  cfg.workers = 1;
  cfg.queue_capacity = 2;
  cfg.bound = 0ms;  // the bound only starts once every job is queued
  cfg.lookup = [release](const std::string&, const std::string&) -> Result<catalogue::Asset> {
    release->wait();
    return catalogue::Asset();
  };
  auto done = std::async(std::launch::async, [&] { return CheckDependenciesVersion(p, cfg); });
  // One job runs and two wait in the queue; the caller cannot queue the remaining two.
  EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout);
  release->open();
  EXPECT_LE(done.get().size(), 5u);
}

// Shared by the lookups that outlive their check.
struct lingering {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int returned = 0;
  gate release;
};

TEST(DependencyCheckTest, TheBoundLeavesRunningLookupsToFinishLater) {
  auto state = std::make_shared<lingering>();
  std::vector<DependecyVersionCheck> results;
  {
    auto p = std::make_unique<MavenProject>();
    p->Dependencies = {
        dep("org.vorn.x", "slow-1", "1.0.0"),   dep("org.vorn.x", "slow-2", "1.0.0"),
        dep("org.vorn.x", "queued-1", "1.0.0"), dep("org.vorn.x", "queued-2", "1.0.0"),
        dep("org.other", "fast", "1.0.0"),
    };
    CheckConfig cfg;
    cfg.workers = 2;
    cfg.bound = 300ms;  // stands for the 30 seconds
    cfg.lookup = [state](const std::string&, const std::string&) -> Result<catalogue::Asset> {
      {
        std::lock_guard<std::mutex> l(state->mu);
        state->started++;
      }
      state->cv.notify_all();
      state->release.wait();
      {
        std::lock_guard<std::mutex> l(state->mu);
        state->returned++;
      }
      state->cv.notify_all();
      catalogue::Asset a;
      a.Version = "9.9.9";
      return a;
    };
    results = CheckDependenciesVersion(*p, cfg);
  }                              // the project and the configuration are gone while two lookups still run
  EXPECT_TRUE(results.empty());  // the two workers are both held by slow lookups: nothing finished
  state->release.open();
  std::unique_lock<std::mutex> l(state->mu);
  ASSERT_TRUE(state->cv.wait_for(l, 30s, [&] { return state->returned == 2; }));
  // Jobs still queued when the bound passed are dropped, not started.
  EXPECT_FALSE(state->cv.wait_for(l, 200ms, [&] { return state->started > 2; }));
}

TEST(DependencyCheckTest, RecordsFinishedBeforeTheBoundAreKept) {
  auto release = std::make_shared<gate>();
  MavenProject p;
  p.Dependencies = {dep("org.vorn.x", "slow", "1.0.0"), dep("org.other", "a", "1"),
                    dep("org.other", "b", "2"), dep("com.ostrand.y", "fast", "1.0.0")};
  CheckConfig cfg;
  cfg.bound = 300ms;
  cfg.lookup = [release](const std::string&, const std::string& artifact) -> Result<catalogue::Asset> {
    if (artifact == "slow") release->wait();
    catalogue::Asset a;
    a.Version = "2.0.0";
    return a;
  };
  auto results = CheckDependenciesVersion(p, cfg);
  release->open();
  std::set<std::string> names;
  for (const auto& r : results) names.insert(r.Original.ArtifactID);
  EXPECT_EQ(names, (std::set<std::string>{"a", "b", "fast"}));
}

}  // namespace
}  // namespace gleaner::pom
