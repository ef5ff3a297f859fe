/*
 * Checks how thread names are split into application, flow and pool. parseVorn4ThreadName and
 * parseVorn3ThreadName are run directly against case tables, and parseThreadName is checked as the
 * entry that picks a parser from the runtime version string. ThreadNameCache must give the same
 * parts as parseThreadName. Versions the classification does not cover, such as an empty string,
 * 10.1 or 5.0, yield empty parts and warn once per version, so that test first clears the warning
 * record. Log capture goes through log::SetSink, and each test resets the sink and level before
 * asserting.
 */
#include "profiler/thread_name.h"

#include <gtest/gtest.h>

#include "base/logger.h"

namespace gleaner::profiler {

// gtest finds this printer in the type's namespace and uses it in failure messages, so a mismatch
// shows all four fields.
void PrintTo(const ThreadNameParts& p, std::ostream* os) {
  *os << "{app '" << p.app << "' flow '" << p.flow << "' pool '" << p.pool << "' found " << p.found << "}";
}

namespace {

// One table row: the thread name and the parts expected from it; found is false for names with no
// bracketed prefix at the start, such as main or pool-3-thread-7.
struct Case {
  const char* name;
  const char* app;
  const char* flow;
  const char* pool;
  bool found;
};

TEST(ThreadNameTest, Vorn4Names) {
  const Case cases[] = {
      {"[VornRuntime].uber.05: [orders-api].placeOrder.CPU_LITE @7a8b9c", "orders-api", "placeOrder", "uber",
       true},
      {"[VornRuntime].cpuIntensive.02: [orders-api].score.BLOCKING @1f", "orders-api", "score",
       "cpuIntensive", true},
      {"[VornRuntime].cpuLight.03: [billing-app].invoice.CPU_INTENSIVE @2e", "billing-app", "invoice",
       "cpuLight", true},
      // Each suffix is removed at most once, in the fixed order.
      {"[VornRuntime].uber.01: [a].f.CPU_LITE.BLOCKING @1", "a", "f", "uber", true},
      {"[VornRuntime].uber.01: [a].f.BLOCKING.BLOCKING @1", "a", "f.BLOCKING", "uber", true},
      {"[VornRuntime].uber.01: [a].f.CPU_LITE.CPU_INTENSIVE @1", "a", "f", "uber", true},
      {"[VornRuntime].uber.01: [a].f.CPU_INTENSIVE.CPU_LITE @1", "a", "f.CPU_INTENSIVE", "uber", true},
      {"[VornRuntime].cpuLight.07", "", "", "cpuLight", true},
      {"[orders-api].http.listener.01 SelectorRunner", "orders-api", "", "http.listener SelectorRunner",
       true},
      {"[orders-api].http.listener SelectorRunner", "orders-api", "", "http.listener", true},
      {"[VornRuntime].scheduler", "", "", "scheduler", true},
      {"[orders-api].io.worker-3", "orders-api", "", "io.worker", true},
      {"[orders-api].io", "orders-api", "", "io", true},
      {"pool-3-thread-7", "", "", "pool-3-thread", false},
      {"main", "", "", "main", false},
      {" Signal #12", "", "", "Signal", false},
      {" Signal ", "", "", " Signal ", false},
  };
  for (const auto& c : cases) {
    // The direct parser must match all four fields; through parseThreadName with 4.3.0 only
    // application and pool are compared for these rows.
    EXPECT_EQ(parseVorn4ThreadName(c.name), (ThreadNameParts{c.app, c.flow, c.pool, c.found})) << c.name;
    auto parts = parseThreadName("4.3.0", c.name);
    EXPECT_EQ(parts.app, c.app) << c.name;
    EXPECT_EQ(parts.pool, c.pool) << c.name;
  }
}

TEST(ThreadNameTest, Vorn3Names) {
  const Case cases[] = {
      {"[orders-api].placeOrder.stage1.02", "orders-api", "placeOrder", "placeOrder.stage1", true},
      {"[orders-api].scheduler.worker.12", "orders-api", "", "scheduler.worker", true},
      {"[orders-api].http.requester(3).worker.01", "orders-api", "", "http.requester.worker.01", true},
      {"[orders-api].http.requester.worker.01", "orders-api", "", "http.requester.worker.01", true},
      {"[orders-api].io.pool#4", "orders-api", "", "io.pool", true},
      {"[orders-api].io", "orders-api", "", "io", true},
      {"main", "", "", "main", false},
      {"pool-3-thread-7", "", "", "pool-3-thread", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseVorn3ThreadName(c.name), (ThreadNameParts{c.app, c.flow, c.pool, c.found})) << c.name;
    // Through parseThreadName with 3.9.5 only the flow is compared: placeOrder.stage1.02 yields
    // flow placeOrder, while the scheduler, http and io rows have none.
    EXPECT_EQ(parseThreadName("3.9.5", c.name).flow, c.flow) << c.name;
  }
}

// Other versions give nothing, with one warning per version however many names are classified.
TEST(ThreadNameTest, OtherVersionsGiveNothingAndWarnOnce) {
  // The warning record outlives single calls, so it is cleared here; otherwise a warning an
  // earlier test already gave for one of these versions would leave fewer than three lines.
  forgetUncoveredVersionWarnings();
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view line) { lines.emplace_back(line); });
  for (int round = 0; round < 3; ++round) {
    // Three rounds over three uncovered versions make nine calls, yet each version may warn only
    // once.
    for (const char* version : {"", "10.1", "5.0"}) {
      EXPECT_EQ(parseThreadName(version, "[VornRuntime].uber.05: [a].b.CPU_LITE @1"), ThreadNameParts{})
          << version;
    }
  }
  // A cache built for 10.1 shares the same record: 10.1 has already warned, so its two
  // classifications add no line.
  ThreadNameCache cache("10.1");
  cache.Classify("main");
  cache.Classify("other");
  log::SetSink(nullptr);
  // One line per version in first-seen order, so the second line belongs to 10.1.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("parseThreadName vorn version '10.1' not covered"), std::string::npos);
}

// Names are bytes: a Latin-1 byte (not UTF-8) keeps the application, flow and pool.
TEST(ThreadNameTest, NamesWithLatin1BytesAreClassified) {
  EXPECT_EQ(parseThreadName("3.9.5", "[caf\xe9-api].placeOrder\xff.stage1.02"),
            (ThreadNameParts{"caf\xe9-api", "placeOrder\xff", "placeOrder\xff.stage1", true}));
  EXPECT_EQ(parseThreadName("4.3.0",
                            "[VornRuntime].uber.05: [caf\xe9-api].pla\xe7"
                            "eOrder.CPU_LITE @7a"),
            (ThreadNameParts{"caf\xe9-api",
                             "pla\xe7"
                             "eOrder",
                             "uber", true}));
  // A name without a bracketed prefix still loses its trailing dash and number when a high byte
  // comes just before them.
  EXPECT_EQ(parseThreadName("4.3.0", "worker\xe9-7").pool, "worker\xe9");
}

TEST(ThreadNameTest, DebugRecordForUnmatchedNames) {
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view line) { lines.emplace_back(line); });
  // Unmatched names are reported only at debug level, so the level is raised for the two calls and
  // set back to info before the sink is dropped.
  log::SetLevel(log::Level::kDebug);
  parseThreadName("4.3.0", "pool-3-thread-7");
  parseThreadName("3.9.5", "main");
  log::SetLevel(log::Level::kInfo);
  log::SetSink(nullptr);
  std::string all;
  for (const auto& l : lines) all += l;
  EXPECT_NE(all.find("parseThreadName vorn4 couldn't find app/flow names from tname pool-3-thread-7"),
            std::string::npos);
  EXPECT_NE(all.find("parseThreadName vorn3 couldn't find app/flow names from tname main"),
            std::string::npos);
  // Besides each parser's own record, parseThreadName logs a summary with the version, the name
  // and the empty application and flow.
  EXPECT_NE(all.find("parseThreadName Vorn 3.9.5, tname main, app '' flow ''"), std::string::npos);
}

TEST(ThreadNameTest, CacheGivesTheSameParts) {
  const char* names[] = {"[VornRuntime].uber.05: [orders-api].placeOrder.CPU_LITE @7a8b9c", "main",
                         "pool-3-thread-7"};
  for (const char* version : {"4.3.0", "3.9.5"}) {
    ThreadNameCache cache(version);
    for (int round = 0; round < 2; ++round) {
      // Each name is classified twice per cache, so a repeated name must give the same parts as
      // its first call and as an uncached parse.
      for (const char* name : names) EXPECT_EQ(cache.Classify(name), parseThreadName(version, name)) << name;
    }
  }
}

}  // namespace
}  // namespace gleaner::profiler
