// The waits-for graph of a thread dump: chains and deadlocks from hand-written dumps with monitors
// and parked threads, and the same threads as the JVM's own deadlock report on a real dump.
#include "threaddump/lock_graph.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/temp_dir.h"

namespace gleaner::threaddump {
namespace {

// One thread of a hand-written dump. dumpOf writes tid into both the tid= and nid= fields, so
// tests look threads up by this string through dump.Threads.at. The CpuShares in the first test
// holds the same value as an integer (0x10 is 16).
struct T {
  std::string name;
  std::string tid;  // also the nid
  std::string state;
  std::vector<std::string> lines;  // stack and lock lines, without the leading tab
  // Lock ids listed under "Locked ownable synchronizers". The empty default lets most initializers
  // give only four fields, and an empty list writes "- None".
  std::vector<std::string> ownable = {};
};

// A dump in the JDK 17 layout.
std::string dumpOf(const std::vector<T>& threads) {
  // A header line and the "Full thread dump" line, then a blank line, come before the first
  // thread.
  std::string out =
      "2026-12-14 05:05:36\nFull thread dump OpenJDK 64-Bit Server VM (17.0.15+6 mixed mode):\n\n";
  // Thread numbers #1, #2, ... follow list order only. The ordering checks below rest on names and
  // TIDs, never on these numbers.
  int n = 1;
  for (const T& t : threads) {
    // The quoted name opens the header, and tid and nid are both t.tid. The remaining fields are
    // the same for every thread.
    out += "\"" + t.name + "\" #" + std::to_string(n++) +
           " daemon prio=5 os_prio=0 cpu=1.00ms elapsed=2.00s tid=" + t.tid + " nid=" + t.tid +
           " waiting  [0x00007f82ee6fe000]\n";
    out += "   java.lang.Thread.State: " + t.state + "\n";
    // Each frame and lock line gets the leading tab that the thread-dump layout uses.
    for (const auto& l : t.lines) out += "\t" + l + "\n";
    // Every thread gets a synchronizer section, even an empty one, so a parked lock can be matched
    // to its owner by id. For example, "owner" with {"0x5"} writes "- <0x5> (a ...NonfairSync)".
    out += "\n   Locked ownable synchronizers:\n";
    if (t.ownable.empty()) out += "\t- None\n";
    for (const auto& o : t.ownable)
      out += "\t- <" + o + "> (a java.util.concurrent.locks.ReentrantLock$NonfairSync)\n";
    out += "\n";
  }
  return out;
}

// Failure to parse is a nonfatal test failure that carries the status message. A default
// JavaThreadDump is returned so the test keeps running and its later checks fail, rather than the
// test dereferencing a failed result.
JavaThreadDump parse(const std::string& text) {
  auto dump = ParseJStack(text);
  EXPECT_TRUE(dump.ok()) << dump.status().message();
  return dump.ok() ? *dump : JavaThreadDump();
}

// A chain or cycle as "waiter -> holder -> ..." by names.
std::string path(const std::vector<LockWait>& links) {
  // Joins each link's waiter, then appends the last link's holder. The links tail→middle and
  // middle→head give "tail -> middle -> head", and a cycle ends on its first waiter, as in "a -> b
  // -> c -> a". links must not be empty, since back() is called.
  std::string out;
  for (const auto& l : links) out += l.waiter->Name + " -> ";
  return out + links.back().holder->Name;
}

std::set<std::string> members(const Deadlock& d) {
  // Waiter names only, as a set, so a cycle compares equal wherever it starts.
  std::set<std::string> out;
  for (const auto& w : d.cycle) out.insert(w.waiter->Name);
  return out;
}

TEST(LockGraphTest, ChainsOfMonitorsAndParkedThreads) {
  auto dump = parse(dumpOf({
      {"head",
       "0x10",
       "RUNNABLE",
       {"at app.Store.flush(Store.java:10)", "- locked <0x1> (a java.lang.Object)"}},
      {"middle",
       "0x20",
       "BLOCKED (on object monitor)",
       {"at app.Store.put(Store.java:20)", "- waiting to lock <0x1> (a java.lang.Object)",
        "at app.Cache.put(Cache.java:5)", "- locked <0x2> (a app.Cache)"}},
      {"tail",
       "0x30",
       "BLOCKED (on object monitor)",
       {"at app.Cache.get(Cache.java:9)", "- waiting to lock <0x2> (a app.Cache)"}},
      {"second",
       "0x40",
       "BLOCKED (on object monitor)",
       {"at app.Store.get(Store.java:30)", "- waiting to lock <0x1> (a java.lang.Object)"}},
      // Parked on a ReentrantLock whose holder lists it among its ownable synchronizers.
      {"parked",
       "0x50",
       "WAITING (parking)",
       {"at jdk.internal.misc.Unsafe.park(java.base@17/Native Method)",
        "- parking to wait for  <0x5> (a java.util.concurrent.locks.ReentrantLock$NonfairSync)",
        "at java.util.concurrent.locks.ReentrantLock.lock(java.base@17/ReentrantLock.java:322)"}},
      {"owner",
       "0x60",
       "TIMED_WAITING (sleeping)",
       {"at java.lang.Thread.sleep(java.base@17/Native Method)"},
       {"0x5"}},
      // Parked on a condition: nobody owns it, so no edge.
      {"idle",
       "0x70",
       "WAITING (parking)",
       {"at jdk.internal.misc.Unsafe.park(java.base@17/Native Method)",
        "- parking to wait for  <0x7> (a "
        "java.util.concurrent.locks.AbstractQueuedSynchronizer$ConditionObject)"}},
  }));
  // "middle" both waits and holds, so it shows up only inside tail's chain, never as a chain of
  // its own. "second" shares head as its holder but forms a separate chain. "idle" adds nothing.
  LockAnalysis a = AnalyzeLocks(dump);
  EXPECT_TRUE(a.deadlocks.empty());
  ASSERT_EQ(a.chains.size(), 3u);
  EXPECT_EQ(path(a.chains[0].links), "tail -> middle -> head");  // longest first
  // Both chains have two threads, and "parked" sorts before "second".
  EXPECT_EQ(path(a.chains[1].links), "parked -> owner");         // then by the first waiter's name
  EXPECT_EQ(path(a.chains[2].links), "second -> head");
  EXPECT_EQ(a.chains[1].links[0].kind, WaitKind::kPark);
  // The first link of chain 0 is tail waiting on 0x2, and its class comes from "(a app.Cache)".
  EXPECT_EQ(a.chains[0].links[0].lock, "0x2");
  EXPECT_EQ(a.chains[0].links[0].lock_class, "app.Cache");

  // Only three threads have shares. "owner" and "second" are absent, so their lines print no CPU,
  // while 0.0 still prints as "CPU 0.0%".
  CpuShares cpu = {{0x10, 87.5}, {0x20, 0.0}, {0x30, 0.0}};
  // Each state is cut to its first word, so "BLOCKED (on object monitor)" prints as "BLOCKED".
  // Monitor links read "waits to lock" and park links read "is parked waiting for". A blank line
  // separates chains, and none follows the last.
  EXPECT_EQ(FormatLockAnalysis(a, &cpu),
            "Blocking chain 1: 3 threads, head \"head\" (RUNNABLE, CPU 87.5%)\n"
            "  \"tail\" (BLOCKED, CPU 0.0%) waits to lock <0x2> (a app.Cache), held by\n"
            "  \"middle\" (BLOCKED, CPU 0.0%) waits to lock <0x1> (a java.lang.Object), held by\n"
            "  \"head\" (RUNNABLE, CPU 87.5%)\n"
            "\n"
            "Blocking chain 2: 2 threads, head \"owner\" (TIMED_WAITING)\n"
            "  \"parked\" (WAITING) is parked waiting for <0x5> (a "
            "java.util.concurrent.locks.ReentrantLock$NonfairSync), held by\n"
            "  \"owner\" (TIMED_WAITING)\n"
            "\n"
            "Blocking chain 3: 2 threads, head \"head\" (RUNNABLE, CPU 87.5%)\n"
            "  \"second\" (BLOCKED) waits to lock <0x1> (a java.lang.Object), held by\n"
            "  \"head\" (RUNNABLE, CPU 87.5%)\n");
  EXPECT_EQ(SummarizeLockAnalysis(a), "3 blocking chains");
}

TEST(LockGraphTest, MonitorsGivenUpByWaitAndOwnLocksAreNoEdges) {
  auto dump = parse(dumpOf({
      // In Object.wait() the thread shows "locked" for the monitor it has given up.
      {"waiter",
       "0x10",
       "WAITING (on object monitor)",
       {"at java.lang.Object.wait(java.base@17/Native Method)", "- waiting on <0x1> (a java.lang.Object)",
        "at app.Queue.take(Queue.java:3)", "- locked <0x1> (a java.lang.Object)"}},
      {"enters",
       "0x20",
       "BLOCKED (on object monitor)",
       {"at app.Queue.put(Queue.java:8)", "- waiting to lock <0x1> (a java.lang.Object)"}},
      // A re-entrant wait on its own lock.
      {"self",
       "0x30",
       "WAITING (parking)",
       {"at jdk.internal.misc.Unsafe.park(java.base@17/Native Method)", "- parking to wait for  <0x3> (a X)"},
       {"0x3"}},
      {"plain", "0x40", "RUNNABLE", {"at app.Main.run(Main.java:1)"}},
  }));
  // In "waiter", "locked <0x1>" follows "waiting on <0x1>", so that monitor counts as given up and
  // "enters" has no holder. "self" owns the lock it parks on, and "plain" has no wait line, so no
  // edge forms at all.
  LockAnalysis a = AnalyzeLocks(dump);
  EXPECT_TRUE(a.empty());
  // A null CPU pointer is accepted and leaves CPU out of every line.
  EXPECT_EQ(FormatLockAnalysis(a, nullptr), "No blocking chains or deadlocks in this thread dump.\n");
  EXPECT_EQ(SummarizeLockAnalysis(a), "no blocking chains or deadlocks");
}

// The lock a single thread waits for, holder or not: its first wait line, with the class where the
// line names one.
TEST(LockGraphTest, WaitedLockOfOneThread) {
  auto dump = parse(dumpOf({
      {"entering",
       "0x1",
       "BLOCKED",
       {"at a.A.f(A.java:1)", "- waiting to lock <0x0a> (a org.vorn.Registry)"}},
      {"bare", "0x2", "BLOCKED", {"at a.A.g(A.java:2)", "- waiting to lock <0x0b>"}},
      {"parked", "0x3", "WAITING", {"at a.A.h(A.java:3)", "- parking to wait for  <0x0c> (a java.util.X)"}},
      {"running", "0x4", "RUNNABLE", {"at a.A.i(A.java:4)", "- locked <0x0d> (a java.lang.Object)"}},
  }));
  // A nullopt lock means the thread has no wait line at all. kind defaults to a monitor wait.
  struct Case {
    const char* tid;
    std::optional<std::pair<std::string, std::string>> lock;  // id, class
    WaitKind kind = WaitKind::kMonitor;
  } cases[] = {
      {"0x1", std::pair{"0x0a", "org.vorn.Registry"}},
      {"0x2", std::pair{"0x0b", ""}},
      {"0x3", std::pair{"0x0c", "java.util.X"}, WaitKind::kPark},
      {"0x4", std::nullopt},
  };
  for (const Case& c : cases) {
    // at() throws if a tid is missing, so a parse that drops a thread ends the case loudly.
    const JavaThread& t = dump.Threads.at(c.tid);
    auto lock = WaitedLock(t);
    ASSERT_EQ(lock.has_value(), c.lock.has_value()) << c.tid;
    if (!lock) continue;
    EXPECT_EQ(lock->waiter, &t);
    // WaitedLock looks at one thread only, so it never resolves a holder.
    EXPECT_EQ(lock->holder, nullptr);
    // "bare" has no "(a ...)" suffix, so its class is the empty string.
    EXPECT_EQ(std::pair(lock->lock, lock->lock_class), *c.lock) << c.tid;
    EXPECT_EQ(lock->kind, c.kind) << c.tid;
  }
}

TEST(LockGraphTest, CyclesAreDeadlocksWithTheThreadsBehindThem) {
  auto dump = parse(dumpOf({
      {"c",
       "0x30",
       "BLOCKED (on object monitor)",
       {"at C.run(C.java:1)", "- waiting to lock <0xa> (a A)", "- locked <0xc> (a C)"}},
      {"a",
       "0x10",
       "BLOCKED (on object monitor)",
       {"at A.run(A.java:1)", "- waiting to lock <0xb> (a B)", "- locked <0xa> (a A)"}},
      {"b",
       "0x20",
       "BLOCKED (on object monitor)",
       {"at java.lang.Object.wait(java.base@17/Native Method)", "- waiting to re-lock in wait() <0xc> (a C)",
        "- locked <0xb> (a B)"}},
      {"late",
       "0x40",
       "BLOCKED (on object monitor)",
       {"at L.run(L.java:1)", "- waiting to lock <0xd> (a D)"}},
      {"behind",
       "0x50",
       "BLOCKED (on object monitor)",
       {"at L.run(L.java:1)", "- waiting to lock <0xb> (a B)", "- locked <0xd> (a D)"}},
      {"free",
       "0x60",
       "BLOCKED (on object monitor)",
       {"at F.run(F.java:1)", "- waiting to lock <0xf> (a F)"}},
      {"holder", "0x70", "RUNNABLE", {"at H.run(H.java:1)", "- locked <0xf> (a F)"}},
  }));
  // a waits on 0xb, held by b. b re-locks 0xc, held by c. c waits on 0xa, held by a, which closes
  // the cycle. "behind" waits on 0xb inside the cycle, and "late" waits on "behind". free→holder
  // touches no cycle member.
  LockAnalysis a = AnalyzeLocks(dump);
  ASSERT_EQ(a.deadlocks.size(), 1u);
  const Deadlock& d = a.deadlocks[0];
  // The threads are listed as c, a, b, but a has TID 0x10.
  EXPECT_EQ(path(d.cycle), "a -> b -> c -> a");  // from the smallest TID
  // b's "waiting to re-lock in wait()" line makes its link a re-lock rather than a plain monitor
  // wait.
  EXPECT_EQ(d.cycle[1].kind, WaitKind::kRelock);
  ASSERT_EQ(d.behind.size(), 1u);
  // A chain that ends on a cycle member goes under that deadlock's behind list, not into chains.
  EXPECT_EQ(path(d.behind[0].links), "late -> behind -> b");
  ASSERT_EQ(a.chains.size(), 1u);
  EXPECT_EQ(path(a.chains[0].links), "free -> holder");
  EXPECT_EQ(SummarizeLockAnalysis(a), "1 deadlock (3 threads), 1 blocking chain");

  std::string text = FormatLockAnalysis(a, nullptr);
  // The deadlock section comes before any chain. Its behind chains are indented four spaces, and a
  // re-lock reads "after wait()".
  EXPECT_EQ(text.substr(0, text.find("Blocking chain")),
            "Deadlock 1: 3 threads\n"
            "  \"a\" (BLOCKED) waits to lock <0xb> (a B), held by\n"
            "  \"b\" (BLOCKED) waits to re-lock <0xc> (a C) after wait(), held by\n"
            "  \"c\" (BLOCKED) waits to lock <0xa> (a A), held by\n"
            "  \"a\" (BLOCKED)\n"
            "  Waiting behind it:\n"
            "    \"late\" (BLOCKED) waits to lock <0xd> (a D), held by\n"
            "    \"behind\" (BLOCKED) waits to lock <0xb> (a B), held by\n"
            "    \"b\" (BLOCKED)\n"
            "\n");
}

std::set<std::set<std::string>> asSets(const std::vector<std::vector<std::string>>& lists) {
  // Each list becomes a set, so neither the order of deadlocks nor where each cycle starts
  // matters, and repeated names collapse.
  std::set<std::set<std::string>> out;
  for (const auto& l : lists) out.emplace(l.begin(), l.end());
  return out;
}

TEST(LockGraphTest, FindsTheThreadsOfTheJvmsOwnDeadlockReport) {
  // A dump of the sample runtime in its deadlock mode: a pair deadlocked on monitors, a pair on
  // ReentrantLocks, and the runtime's usual waiter blocked behind a sleeping holder.
  std::string text = testing::ReadFile(std::string(GLEANER_FIXTURES_DIR) + "/threaddump/jdk17_deadlock.txt");
  // The JVM's own deadlock report is read from the raw text, one list of thread names for each
  // deadlock it found.
  auto jvm = JvmReportedDeadlocks(text);
  ASSERT_EQ(jvm.size(), 2u);
  EXPECT_EQ(jvm[0],
            (std::vector<std::string>{"[VornRuntime].uber.09: [billing-app].transferOut.BLOCKING @7d",
                                      "[VornRuntime].uber.10: [billing-app].transferIn.BLOCKING @8e"}));

  auto dump = parse(text);
  LockAnalysis a = AnalyzeLocks(dump);
  std::set<std::set<std::string>> ours;
  for (const auto& d : a.deadlocks) ours.insert(members(d));
  // The threads found in our cycles must match, deadlock by deadlock, the threads the JVM named.
  EXPECT_EQ(ours, asSets(jvm));
  // The sleeping holder is not deadlocked, so its waiter forms an ordinary chain.
  ASSERT_EQ(a.chains.size(), 1u);
  EXPECT_EQ(path(a.chains[0].links),
            "[VornRuntime].uber.06: [orders-api].waitForLock.BLOCKING @5b -> "
            "[VornRuntime].uber.05: [billing-app].lockHolder.BLOCKING @4c");
  // Nothing the JVM saw is missing, so no line says so.
  EXPECT_EQ(FormatLockAnalysis(a, nullptr, jvm).find("The JVM reported"), std::string::npos);
}

TEST(LockGraphTest, DeadlocksTheLockLinesDoNotShowAreNamed) {
  // The JVM's report at the end, but the threads' own lock lines are gone (a trimmed dump).
  std::string text = dumpOf(
      {{"x", "0x10", "BLOCKED", {"at X.run(X.java:1)"}}, {"y", "0x20", "BLOCKED", {"at Y.run(Y.java:1)"}}});
  // The report is appended after the thread blocks. x and y have frames but no lock lines, so the
  // report is the only sign of the deadlock.
  text +=
      "Found one Java-level deadlock:\n=============================\n\"x\":\n  waiting to lock monitor 0x1 "
      "(object 0x2, a "
      "A),\n  which is held by \"y\"\n\n\"y\":\n  waiting to lock monitor 0x3 (object 0x4, a B),\n  which is "
      "held by "
      "\"x\"\n\nJava stack information for the threads listed above:\n"
      "===================================================\n\"x\":\n\tat X.run(X.java:1)\n\"y\":\n\tat "
      "Y.run(Y.java:1)\n\n"
      "Found 1 deadlock.\n";
  auto jvm = JvmReportedDeadlocks(text);
  // Names come back in the order the report lists them.
  ASSERT_EQ(jvm, (std::vector<std::vector<std::string>>{{"x", "y"}}));
  auto dump = parse(text);
  EXPECT_EQ(dump.TotalThreads, 2);  // the report's stack section adds no threads
  LockAnalysis a = AnalyzeLocks(dump);
  EXPECT_TRUE(a.empty());
  // With no chains or deadlocks to print, the output is just the note naming the threads the
  // report gave.
  EXPECT_EQ(FormatLockAnalysis(a, nullptr, jvm),
            "The JVM reported a deadlock of \"x\", \"y\" that the lock lines do not show.\n");
}

// Names and classes come from the runtime: in the text they are shown as on the console, with
// nothing a terminal acts on (a `cat` of the file must not retitle or clear it).
TEST(LockGraphTest, NamesFromTheDumpAreShownAsOnTheConsole) {
  auto dump = parse(dumpOf({
      {"head\x1b]0;owned\x07",
       "0x10",
       "RUNNABLE",
       {"at A.run(A.java:1)", "- locked <0x1> (a app.\x1b[2JLock)"}},
      {"wait\x9b"
       "2J\xe2\x80\xae",
       "0x20",
       "BLOCKED",
       {"at B.run(B.java:1)", "- waiting to lock <0x1> (a app.\x1b[2JLock)"}},
  }));
  LockAnalysis a = AnalyzeLocks(dump);
  ASSERT_EQ(a.chains.size(), 1u);
  // Every escape and control byte prints as '?'. The three bytes after "2J" in the waiter's name
  // become a single '?'. Names from the JVM report passed here get the same treatment.
  EXPECT_EQ(FormatLockAnalysis(a, nullptr, {{"x\x1b[31m", "y"}}),
            "Blocking chain 1: 2 threads, head \"head?]0;owned?\" (RUNNABLE)\n"
            "  \"wait?2J?\" (BLOCKED) waits to lock <0x1> (a app.?[2JLock), held by\n"
            "  \"head?]0;owned?\" (RUNNABLE)\n"
            "\n"
            "The JVM reported a deadlock of \"x?[31m\", \"y\" that the lock lines do not show.\n");
}

TEST(LockGraphTest, SampleRuntimeDumpsOfBothLayouts) {
  // Both the older and the newer dump layouts must give the same single chain.
  for (const char* name : {"jdk17_sample_runtime.txt", "jdk25_sample_runtime.txt"}) {
    auto dump = parse(testing::ReadFile(std::string(GLEANER_FIXTURES_DIR) + "/threaddump/" + name));
    LockAnalysis a = AnalyzeLocks(dump);
    EXPECT_TRUE(a.deadlocks.empty()) << name;
    ASSERT_EQ(a.chains.size(), 1u) << name;
    EXPECT_EQ(a.chains[0].links[0].waiter->Name,
              "[VornRuntime].uber.06: [orders-api].waitForLock.BLOCKING @5b");
    // head() is the holder at the end of the chain, the thread every other thread in the chain
    // waits behind.
    EXPECT_EQ(a.chains[0].head()->Name, "[VornRuntime].uber.05: [billing-app].lockHolder.BLOCKING @4c");
  }
}

}  // namespace
}  // namespace gleaner::threaddump
