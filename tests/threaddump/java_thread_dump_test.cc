/*
 * Checks ParseJStack and JavaThread against a hand-written JDK 8 dump, two recorded dumps, a table
 * of header lines and small generated thread blocks. The tests fix what each header layout gives,
 * which lines feed a thread's stack, and how depth and the frame-only fingerprint are derived.
 * They also fix when problems appear: a "blocked for" message when a waited-on lock has a recorded
 * owner, and a depth message for waiting or blocked stacks past 20 frames. Rejected input, cuts,
 * CRLF, duplicate TIDs, orphan lines, concurrent first use and JSON key order are covered as well.
 */
#include "threaddump/java_thread_dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace gleaner::threaddump {
namespace {

std::string fixture(const std::string& name) {
  return gleaner::testing::ReadFile(std::string(GLEANER_FIXTURES_DIR) + "/threaddump/" + name);
}

// Returns the first thread with the given name in map order, or nullptr. Names need not be unique.
const JavaThread* byName(const JavaThreadDump& d, std::string_view name) {
  for (const auto& [tid, t] : d.Threads) {
    if (t.Name == name) return &t;
  }
  return nullptr;
}

// The fingerprint that a thread with no frame lines gets, as the Attach Listener check below
// shows.
constexpr const char* kSha256OfNothing = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A hand-written dump in the JDK 8 layout.
constexpr const char* kJdk8Dump =
    "2021-06-01 10:15:00\n"
    "Full thread dump Java HotSpot(TM) 64-Bit Server VM (25.291-b10 mixed mode):\n"
    "\n"
    "\"Attach Listener\" #40 daemon prio=9 os_prio=0 tid=0x00007f1c2c001000 nid=0x1a2b waiting on condition "
    "[0x0000000000000000]\n"
    "   java.lang.Thread.State: RUNNABLE\n"
    "\n"
    "   Locked ownable synchronizers:\n"
    "\t- None\n"
    "\n"
    "\"holder\" #12 prio=5 os_prio=0 tid=0x00007f1c2c0a1000 nid=0x2f01 waiting on condition "
    "[0x00007f1bf7dfe000]\n"
    "   java.lang.Thread.State: TIMED_WAITING (sleeping)\n"
    "\tat java.lang.Thread.sleep(Native Method)\n"
    "\tat com.example.Holder.run(Holder.java:10)\n"
    "\t- locked <0x000000076ab62208> (a java.lang.Object)\n"
    "\tat java.lang.Thread.run(Thread.java:748)\n"
    "\n"
    "\"waiter\" #13 daemon prio=5 os_prio=0 tid=0x00007f1c2c0a2800 nid=0x2f02 waiting for monitor entry "
    "[0x00007f1bf7cfd000]\n"
    "   java.lang.Thread.State: BLOCKED (on object monitor)\n"
    "\tat com.example.Waiter.run(Waiter.java:20)\n"
    "\t- waiting to lock <0x000000076ab62208> (a java.lang.Object)\n"
    "\tat java.lang.Thread.run(Thread.java:748)\n"
    "\n"
    "\"VM Thread\" os_prio=0 tid=0x00007f1c2c06e000 nid=0x2e10 runnable \n"
    "\n"
    "\"GC task thread#0 (ParallelGC)\" os_prio=0 tid=0x00007f1c2c01f000 nid=0x2e01 runnable \n"
    "\n"
    "JNI global references: 12\n";

TEST(ParseJStackTest, Jdk8Layout) {
  auto d = ParseJStack(kJdk8Dump);
  ASSERT_TRUE(d.ok()) << d.status().message();
  EXPECT_EQ(d->Date, "2021-06-01 10:15:00");
  EXPECT_EQ(d->VersionString, "Java HotSpot(TM) 64-Bit Server VM (25.291-b10 mixed mode):");
  // The VM Thread and GC task lines have no "#" number and are not counted, which leaves three
  // threads.
  EXPECT_EQ(d->TotalThreads, 3);
  ASSERT_EQ(d->Threads.size(), 3u);

  const JavaThread& attach = d->Threads.at("0x00007f1c2c001000");
  EXPECT_EQ(attach.Name, "Attach Listener");
  EXPECT_EQ(attach.InternalNumber, "#40");
  EXPECT_TRUE(attach.IsDaemon);
  EXPECT_EQ(attach.Prio, 9);
  EXPECT_EQ(attach.OSPrio, 0);
  EXPECT_EQ(attach.NID, "0x1a2b");
  // 0x1a2b is 1*4096 + 10*256 + 2*16 + 11 = 6699.
  EXPECT_EQ(attach.ThreadID, 6699);
  // The state line replaces the header tail "waiting on condition [...]" as Status.
  EXPECT_EQ(attach.Status, "RUNNABLE");
  // The "\t- None" under the synchronizers heading lands in the stack but is no frame, so depth is
  // 0 and the fingerprint is the one for no frames.
  EXPECT_EQ(attach.Stack, std::vector<std::string>{"\t- None"});
  EXPECT_EQ(attach.StackDepth, 0);
  EXPECT_EQ(attach.StackHash, kSha256OfNothing);

  const JavaThread& holder = d->Threads.at("0x00007f1c2c0a1000");
  EXPECT_FALSE(holder.IsDaemon);
  // Only the first word of "TIMED_WAITING (sleeping)" is kept.
  EXPECT_EQ(holder.Status, "TIMED_WAITING");
  EXPECT_EQ(holder.StackDepth, 3);
  // Four stack lines but three frames: the locked line is kept in Stack without being counted.
  EXPECT_EQ(holder.Stack.size(), 4u);
  EXPECT_EQ(holder.LocksOwned, std::vector<std::string>{"0x000000076ab62208"});

  const JavaThread& waiter = d->Threads.at("0x00007f1c2c0a2800");
  EXPECT_EQ(waiter.Status, "BLOCKED");
  EXPECT_EQ(waiter.LocksWaiting, std::vector<std::string>{"0x000000076ab62208"});

  EXPECT_EQ(d->LockOwners.at("0x000000076ab62208"), "0x00007f1c2c0a1000");
  EXPECT_EQ(d->ByStatus,
            (std::map<std::string, int64_t>{{"BLOCKED", 1}, {"RUNNABLE", 1}, {"TIMED_WAITING", 1}}));
  // waiter's lock is found in LockOwners under holder's TID, which produces this message with both
  // names and TIDs.
  EXPECT_EQ(d->Problems,
            std::vector<std::string>{"waiter[0x00007f1c2c0a2800] blocked for holder[0x00007f1c2c0a1000]. "
                                     "lock 0x000000076ab62208"});
}

TEST(ParseJStackTest, StackHashIsSha256OfFrameLinesOnly) {
  JavaThread t;
  // The bare "\tat" line counts toward neither depth nor hash, as the expected values show.
  t.Stack = {"\tat a.B.c(B.java:1)", "\t- locked <0x1> (a X)", "\tat d.E.f(E.java:2)", "\tat"};
  t.analyze();
  // printf '\tat a.B.c(B.java:1)\tat d.E.f(E.java:2)' | sha256sum
  EXPECT_EQ(t.StackHash, "07fd1a3882ec4845625b64ab1775d6565333521e63cf84f9d0658c7fc671d6ef");
  EXPECT_EQ(t.StackDepth, 2);
  std::string first = t.StackHash;
  // A second analyze gives the same hash, so it recomputes rather than appending.
  t.analyze();
  EXPECT_EQ(t.StackHash, first);
  EXPECT_EQ(t.StackHash.size(), 64u);
}

// Recorded with `jstack -l` from the sample runtime on the JDK 17 of these machines.
TEST(ParseJStackTest, RecordedJdk17Dump) {
  auto d = ParseJStack(fixture("jdk17_sample_runtime.txt"));
  ASSERT_TRUE(d.ok()) << d.status().message();
  EXPECT_EQ(d->VersionString, "OpenJDK 64-Bit Server VM (17.0.15+6-Debian-1deb12u1 mixed mode, sharing):");
  EXPECT_EQ(d->TotalThreads, 24);  // the VM-internal threads have no "#" number
  EXPECT_EQ(d->ByStatus, (std::map<std::string, int64_t>{
                             {"BLOCKED", 1}, {"RUNNABLE", 12}, {"TIMED_WAITING", 9}, {"WAITING", 2}}));

  const JavaThread* main = byName(*d, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->InternalNumber, "#1");
  EXPECT_EQ(main->TID, "0x00007f8370018030");
  EXPECT_EQ(main->NID, "0x3cce");
  EXPECT_EQ(main->ThreadID, 0x3cce);
  EXPECT_EQ(main->Prio, 5);
  EXPECT_EQ(main->Status, "TIMED_WAITING");
  EXPECT_EQ(main->StackDepth, 2);

  const JavaThread* burner = byName(*d, "[VornRuntime].uber.01: [orders-api].placeOrder.CPU_LITE @7a8b9c");
  ASSERT_NE(burner, nullptr);
  EXPECT_EQ(burner->Status, "RUNNABLE");
  EXPECT_TRUE(burner->IsDaemon);

  const JavaThread* deep = byName(*d, "[VornRuntime].uber.08: [orders-api].deepCall.CPU_LITE @6a");
  ASSERT_NE(deep, nullptr);
  // More than 20 frames while waiting is what produces the depth problem expected below.
  EXPECT_GT(deep->StackDepth, 20);

  EXPECT_EQ(
      d->Problems,
      (std::vector<std::string>{
          "[VornRuntime].uber.06: [orders-api].waitForLock.BLOCKING @5b[0x00007f83701c9fd0] blocked for "
          "[VornRuntime].uber.05: [billing-app].lockHolder.BLOCKING @4c[0x00007f83701c8b40]. lock "
          "0x000000069ec22f98",
          "[VornRuntime].uber.08: [orders-api].deepCall.CPU_LITE @6a[0x00007f83701cb080] waiting with stack "
          "depth " +
              std::to_string(deep->StackDepth) + ".",
      }));
  // Each thread is counted under exactly one fingerprint, so the counts sum to the total.
  int64_t by_stack = 0;
  for (const auto& [hash, n] : d->ByStack) by_stack += n;
  EXPECT_EQ(by_stack, d->TotalThreads);
}

// Recorded from the sample runtime on a JDK 25: carrier ids in brackets and decimal nids.
TEST(ParseJStackTest, RecordedJdk25Dump) {
  auto d = ParseJStack(fixture("jdk25_sample_runtime.txt"));
  ASSERT_TRUE(d.ok()) << d.status().message();
  EXPECT_EQ(d->TotalThreads, 23);
  const JavaThread* main = byName(*d, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->InternalNumber, "#3");
  // The nid is decimal, so ThreadID takes it as written: 15569.
  EXPECT_EQ(main->NID, "15569");
  EXPECT_EQ(main->ThreadID, 15569);
  EXPECT_EQ(main->Status, "TIMED_WAITING");
  EXPECT_FALSE(main->IsDaemon);
  EXPECT_EQ(d->Problems.size(), 2u);
}

// One header line of each layout and what it gives.
struct HeaderCase {
  const char* layout;
  const char* header;
  // When false, the header must yield no thread, and the fields after it are left unset.
  bool recorded;
  const char* name;
  const char* number;
  bool daemon;
  int64_t prio;
  int64_t os_prio;
  const char* tid;
  const char* nid;
  int64_t thread_id;
  const char* status;
};

// The quoted-name rows take the name up to the last quote that still leaves a valid header after
// it. A nid such as "0xzz" gives ThreadID 0, and an empty prio gives 0.
const HeaderCase kHeaderCases[] = {
    {"jdk8", R"("main" #1 prio=5 os_prio=0 tid=0x00007f05d000a800 nid=0x1a2b waiting on condition [0x7f])",
     true, "main", "#1", false, 5, 0, "0x00007f05d000a800", "0x1a2b", 6699, "waiting on condition [0x7f]"},
    {"jdk8 daemon", R"("a b" #7 daemon prio=10 os_prio=31 tid=0xab nid=0x10 runnable)", true, "a b", "#7",
     true, 10, 31, "0xab", "0x10", 16, "runnable"},
    {"jdk8 prio without digits", R"("p" #2 prio= os_prio=0 tid=0x1 nid=0x2 runnable)", true, "p", "#2", false,
     0, 0, "0x1", "0x2", 2, "runnable"},
    {"jdk8 nid not hex", R"("x" #3 prio=5 os_prio=0 tid=0x1 nid=0xzz runnable)", true, "x", "#3", false, 5, 0,
     "0x1", "0xzz", 0, "runnable"},
    {"nid of one character", R"("x" #3 prio=5 os_prio=0 tid=0x1 nid=7 runnable)", true, "x", "#3", false, 5,
     0, "0x1", "7", 7, "runnable"},
    {"jdk11-18",
     R"("main" #1 prio=5 os_prio=0 cpu=77.51ms elapsed=2.45s tid=0x00007fa1f4017f90 nid=0xbed waiting on condition  [0x00007fa1fa91e000])",
     true, "main", "#1", false, 5, 0, "0x00007fa1f4017f90", "0xbed", 0xbed,
     "waiting on condition  [0x00007fa1fa91e000]"},
    {"jdk19+",
     R"("main" #3 [3134] prio=5 os_prio=0 cpu=66.12ms elapsed=2.73s tid=0x00007f905802a960 nid=3134 waiting on condition  [0x00007f905f31e000])",
     true, "main", "#3", false, 5, 0, "0x00007f905802a960", "3134", 3134,
     "waiting on condition  [0x00007f905f31e000]"},
    {"jdk19+ daemon",
     R"("Common-Cleaner" #19 [3150] daemon prio=8 os_prio=0 cpu=0.10ms elapsed=2.70s tid=0x00007f9058123450 nid=3150 in Object.wait()  [0x00007f902c8fe000])",
     true, "Common-Cleaner", "#19", true, 8, 0, "0x00007f9058123450", "3150", 3150,
     "in Object.wait()  [0x00007f902c8fe000]"},
    {"utf-8 name", "\"caf\xc3\xa9 \xe2\x80\x94 x\" #4 prio=5 os_prio=0 tid=0x1 nid=0x2 runnable", true,
     "caf\xc3\xa9 \xe2\x80\x94 x", "#4", false, 5, 0, "0x1", "0x2", 2, "runnable"},
    {"name with a stray latin-1 byte", "\"caf\xe9\" #5 prio=5 os_prio=0 tid=0x1 nid=0x2 runnable", true,
     "caf\xe9", "#5", false, 5, 0, "0x1", "0x2", 2, "runnable"},
    {"vm-internal jdk8", R"("VM Thread" os_prio=0 tid=0x00007f1c2c06e000 nid=0x2e10 runnable)", false},
    {"vm-internal jdk17",
     R"("VM Thread" os_prio=0 cpu=4.19ms elapsed=9.90s tid=0x00007f83701528a0 nid=0x3cf0 runnable  )", false},
    {"vm-internal jdk19+",
     R"("GC Thread#0" os_prio=0 cpu=0.24ms elapsed=10.27s tid=0x00007f837009fac0 nid=3150 runnable)", false},
    // The JVM prints a name as it is: inner quotes belong to it, however header-like the text
    // between them.
    {"name with quotes, jdk8",
     R"x("=HYPERLINK("http://x","open")" #6 prio=5 os_prio=0 tid=0x1 nid=0x2 runnable)x", true,
     R"(=HYPERLINK("http://x","open"))", "#6", false, 5, 0, "0x1", "0x2", 2, "runnable"},
    {"name with quotes, jdk17",
     R"("say "hi"" #7 daemon prio=5 os_prio=0 cpu=1.00ms elapsed=2.00s tid=0x1 nid=0x2 runnable  )", true,
     R"(say "hi")", "#7", true, 5, 0, "0x1", "0x2", 2, "runnable  "},
    {"name holding a header",
     R"("a" #1 prio=5 os_prio=0 tid=0x9 nid=0x9 x" #8 prio=5 os_prio=0 tid=0x1 nid=0x2 runnable)", true,
     R"(a" #1 prio=5 os_prio=0 tid=0x9 nid=0x9 x)", "#8", false, 5, 0, "0x1", "0x2", 2, "runnable"},
    {"unmatched quote", R"("never closed #1 prio=5 os_prio=0 tid=0x1 nid=0x2 runnable)", false},
    {"no tid", R"("x" #1 prio=5 os_prio=0 nid=0x2 runnable)", false},
};

TEST(ParseJStackTest, HeaderLayouts) {
  for (const auto& c : kHeaderCases) {
    SCOPED_TRACE(c.layout);
    // One frame follows each header. A header that is read gives depth 1; an unread one leaves its
    // frame with no thread to count it.
    std::string text =
        std::string("date\nFull thread dump test:\n\n") + c.header + "\n\tat a.B.c(B.java:1)\n";
    auto d = ParseJStack(text);
    ASSERT_TRUE(d.ok());
    // An unread header must leave no trace: no thread, no fingerprint count, no status count, no
    // problem.
    if (!c.recorded) {
      EXPECT_EQ(d->TotalThreads, 0);
      EXPECT_TRUE(d->ByStack.empty());
      EXPECT_TRUE(d->ByStatus.empty());
      EXPECT_TRUE(d->Problems.empty());
      continue;
    }
    ASSERT_EQ(d->TotalThreads, 1);
    const JavaThread& t = d->Threads.begin()->second;
    EXPECT_EQ(t.Name, c.name);
    EXPECT_EQ(t.InternalNumber, c.number);
    EXPECT_EQ(t.IsDaemon, c.daemon);
    EXPECT_EQ(t.Prio, c.prio);
    EXPECT_EQ(t.OSPrio, c.os_prio);
    EXPECT_EQ(t.TID, c.tid);
    EXPECT_EQ(t.NID, c.nid);
    EXPECT_EQ(t.ThreadID, c.thread_id);
    EXPECT_EQ(t.Status, c.status);
    EXPECT_EQ(t.StackDepth, 1);
  }
}

// Builds one block: a header numbered #1 with nid 0x10, a state line, the extra lines before the
// frames, then frames f.F.m0 onward and a blank line.
std::string threadBlock(const std::string& name, const std::string& tid, const std::string& state, int frames,
                        const std::vector<std::string>& extra = {}) {
  std::string s = "\"" + name + "\" #1 prio=5 os_prio=0 tid=" + tid + " nid=0x10 waiting\n";
  s += "   java.lang.Thread.State: " + state + "\n";
  for (const auto& e : extra) s += e + "\n";
  for (int i = 0; i < frames; ++i) s += "\tat f.F.m" + std::to_string(i) + "(F.java)\n";
  return s + "\n";
}

TEST(ParseJStackTest, DepthProblems) {
  // Waiting, timed-waiting and blocked stacks give a problem from 21 frames on, while 20 frames
  // give none. A runnable stack never gives one, even at 100 frames.
  struct Case {
    const char* state;
    int frames;
    bool problem;
  } cases[] = {
      {"WAITING", 20, false}, {"WAITING", 21, true},    {"TIMED_WAITING", 40, true},
      {"BLOCKED", 21, true},  {"RUNNABLE", 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + std::to_string(c.frames));
    auto d = ParseJStack("d\nFull thread dump x\n" + threadBlock("t", "0x1", c.state, c.frames));
    ASSERT_TRUE(d.ok());
    if (c.problem) {
      EXPECT_EQ(d->Problems, std::vector<std::string>{"t[0x1] waiting with stack depth " +
                                                      std::to_string(c.frames) + "."});
    } else {
      EXPECT_TRUE(d->Problems.empty());
    }
  }
}

TEST(ParseJStackTest, ProblemsSortedInByteOrder) {
  std::string text = "d\nFull thread dump x\n";
  text += threadBlock("b", "0x2", "WAITING", 21);
  text += threadBlock("B", "0x3", "WAITING", 21);
  text += threadBlock("a", "0x1", "WAITING", 22);
  auto d = ParseJStack(text);
  ASSERT_TRUE(d.ok());
  // Byte order puts "B" before "a" and "b". Sorting is by the whole message, not by depth or TID.
  EXPECT_EQ(d->Problems, (std::vector<std::string>{"B[0x3] waiting with stack depth 21.",
                                                   "a[0x1] waiting with stack depth 22.",
                                                   "b[0x2] waiting with stack depth 21."}));
  // A second analyze on the already analyzed dump still returns 3.
  EXPECT_EQ(d->analyze(), 3);
}

TEST(ParseJStackTest, MonitorsAndFingerprints) {
  std::string text = "d\nFull thread dump x\n";
  text += threadBlock("owner", "0x1", "RUNNABLE", 2, {"\t- locked <0xaa> (a X)"});
  text += threadBlock("other", "0x2", "RUNNABLE", 2, {"\t- locked <0xbb> (a Y)"});
  text += threadBlock("blocked-unknown", "0x3", "BLOCKED", 1, {"\t- waiting to lock <0xcc> (a Z)"});
  auto d = ParseJStack(text);
  ASSERT_TRUE(d.ok());
  // Equal frames with different monitors: equal fingerprints.
  EXPECT_EQ(d->Threads.at("0x1").StackHash, d->Threads.at("0x2").StackHash);
  EXPECT_EQ(d->ByStack.at(d->Threads.at("0x1").StackHash), 2);
  // A monitor no recorded thread holds: no "blocked for" message.
  EXPECT_TRUE(d->Problems.empty());
  // Only the threads' own locked lines fill LockOwners, so 0xcc, which only a waiter names, has no
  // entry.
  EXPECT_EQ(d->LockOwners, (std::map<std::string, std::string>{{"0xaa", "0x1"}, {"0xbb", "0x2"}}));
}

TEST(ParseJStackTest, LockLinesWithoutAngleBracketsAreLogged) {
  gleaner::testing::LogCapture logs;
  std::string text = "d\nFull thread dump x\n";
  text += threadBlock("t", "0x1", "BLOCKED", 1, {"\t- locked 0xaa (a X)", "\t- waiting to lock 0xbb"});
  auto d = ParseJStack(text);
  ASSERT_TRUE(d.ok());
  const JavaThread& t = d->Threads.at("0x1");
  EXPECT_TRUE(t.LocksOwned.empty());
  EXPECT_TRUE(t.LocksWaiting.empty());
  // Both unreadable monitor lines stay in the stack beside the one frame.
  EXPECT_EQ(t.Stack.size(), 3u);
  EXPECT_TRUE(logs.Contains("Failed to find lock ID. \t- locked 0xaa (a X)"));
  EXPECT_TRUE(logs.Contains("Failed to find wait lock ID. \t- waiting to lock 0xbb"));
}

TEST(ParseJStackTest, LinesAfterAnUnmatchedHeaderGoToTheNextThread) {
  std::string text =
      "d\nFull thread dump x\n"
      "\"first\" #1 prio=5 os_prio=0 tid=0x1 nid=0x1 runnable\n"
      "\tat a.A.a(A.java)\n"
      "\"VM internal\" os_prio=0 tid=0x2 nid=0x2 runnable\n"
      "\tat orphan.O.o(O.java)\n"
      "\t- locked <0xee> (a X)\n"
      "\"second\" #2 prio=5 os_prio=0 tid=0x3 nid=0x3 runnable\n"
      "\tat b.B.b(B.java)\n";
  auto d = ParseJStack(text);
  ASSERT_TRUE(d.ok());
  // first keeps only its own frame. The frame and lock after the unmatched VM-internal header pass
  // to the next thread that matches.
  EXPECT_EQ(d->Threads.at("0x1").Stack, std::vector<std::string>{"\tat a.A.a(A.java)"});
  const JavaThread& second = d->Threads.at("0x3");
  EXPECT_EQ(second.Stack, (std::vector<std::string>{"\tat orphan.O.o(O.java)", "\t- locked <0xee> (a X)",
                                                    "\tat b.B.b(B.java)"}));
  EXPECT_EQ(second.LocksOwned, std::vector<std::string>{"0xee"});
  // A lock that passed from an orphan line is owned by the thread it passed to.
  EXPECT_EQ(d->LockOwners.at("0xee"), "0x3");
}

TEST(ParseJStackTest, LaterThreadWithSameTidReplacesEarlier) {
  auto d = ParseJStack("d\nFull thread dump x\n" + threadBlock("old", "0x1", "WAITING", 1) +
                       threadBlock("new", "0x1", "RUNNABLE", 2));
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->TotalThreads, 1);
  EXPECT_EQ(d->Threads.at("0x1").Name, "new");
  // Depth 2, not 3: the later thread replaces the earlier one whole rather than merging with it.
  EXPECT_EQ(d->Threads.at("0x1").StackDepth, 2);
  EXPECT_EQ(d->ByStatus, (std::map<std::string, int64_t>{{"RUNNABLE", 1}}));
}

// The "full-dump line first" case is rejected because the first line is always read as the date.
// The binary case is built with an explicit length so that its NUL byte is kept.
TEST(ParseJStackTest, NotADump) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"plain text", "hello\nworld\n"},
      {"full-dump line first", "Full thread dump OpenJDK:\n\"main\" #1 prio=5 os_prio=0 tid=0x1 nid=0x1 x\n"},
      {"jstack error",
       "15559: Unable to open socket file: target process not responding or HotSpot VM not loaded\n"},
      {"binary", std::string("\0\x01\x02\xff\n\"\t", 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = ParseJStack(c.text);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.status().message(), "couldn't find a valid java jstack output");
  }
}

TEST(ParseJStackTest, TruncatedAndOddInputsNeverFail) {
  std::string recorded = fixture("jdk17_sample_runtime.txt");
  ASSERT_FALSE(recorded.empty());
  // Every cut of the recorded dump parses (or is rejected) without harm.
  for (size_t cut = 0; cut <= recorded.size(); cut += 97) {
    auto d = ParseJStack(std::string_view(recorded).substr(0, cut));
    if (d.ok()) {
      EXPECT_LE(d->TotalThreads, 24);
      for (const auto& [tid, t] : d->Threads) EXPECT_EQ(t.StackHash.size(), 64u);
    }
  }
  // A dump cut in the middle of a header: the last thread is not recorded.
  auto cut = ParseJStack("d\nFull thread dump x\n\"main\" #1 prio=5 os_");
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->TotalThreads, 0);
  // A state line without a word after the colon and space.
  auto state = ParseJStack(
      "d\nFull thread dump x\n\"t\" #1 prio=5 os_prio=0 tid=0x1 nid=0x1 runnable\n"
      "   java.lang.Thread.State: \n");
  ASSERT_TRUE(state.ok());
  // An empty word after "State: " gives an empty Status, not the header tail.
  EXPECT_EQ(state->Threads.at("0x1").Status, "");
}

TEST(ParseJStackTest, CrlfLineEndsStayOnTheLines) {
  std::string crlf = strings::ReplaceAll(kJdk8Dump, "\n", "\r\n");
  auto d = ParseJStack(crlf);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->TotalThreads, 3);
  // Lines are split on "\n" and keep their "\r".
  EXPECT_EQ(d->Date, "2021-06-01 10:15:00\r");
  const JavaThread& holder = d->Threads.at("0x00007f1c2c0a1000");
  EXPECT_EQ(holder.Name, "holder");
  EXPECT_EQ(holder.StackDepth, 3);
  EXPECT_EQ(holder.Stack.front(), "\tat java.lang.Thread.sleep(Native Method)\r");
  // The lock id still reads, since it ends at ">" before the "\r".
  EXPECT_EQ(holder.LocksOwned, std::vector<std::string>{"0x000000076ab62208"});
  EXPECT_EQ(d->Problems.size(), 1u);
}

// Eight threads parse the same text at once. Each worker writes only its own slot, and -2 marks a
// reading that failed.
TEST(ParseJStackTest, ConcurrentFirstUse) {
  std::string recorded = fixture("jdk17_sample_runtime.txt");
  std::vector<std::thread> workers;
  std::vector<int64_t> totals(8, -1);
  for (size_t i = 0; i < totals.size(); ++i) {
    workers.emplace_back([&, i] {
      auto d = ParseJStack(recorded);
      totals[i] = d.ok() ? d->TotalThreads : -2;
    });
  }
  for (auto& w : workers) w.join();
  for (auto n : totals) EXPECT_EQ(n, 24);
}

TEST(JavaThreadTest, ToJSONKeysInFieldOrder) {
  JavaThread t;
  t.Name = "a<b>";
  t.InternalNumber = "#1";
  t.Prio = 5;
  t.ThreadID = 16;
  t.TID = "0x1";
  t.NID = "0x10";
  t.Status = "RUNNABLE";
  t.Stack = {"\tat x.Y.z(Y.java)"};
  std::string json = t.ToJSON();
  const char* keys[] = {"\"name\"",       "\"internalNumber\"", "\"isDaemon\"",  "\"status\"",
                        "\"prio\"",       "\"osPrio\"",         "\"threadId\"",  "\"tid\"",
                        "\"nid\"",        "\"stack\"",          "\"stackHash\"", "\"stackDepth\"",
                        "\"locksOwned\"", "\"locksWaiting\""};
  // Each key must come after the previous one, which fixes the field order.
  size_t last = 0;
  for (const char* k : keys) {
    size_t at = json.find(k);
    ASSERT_NE(at, std::string::npos) << k;
    EXPECT_GT(at, last) << k;
    last = at;
  }
  EXPECT_TRUE(strings::Contains(json, "\n\t\"name\": \"a\\u003cb\\u003e\""));
  EXPECT_TRUE(strings::Contains(json, "\"stackDepth\": 1"));
  // ToJSON leaves StackDepth at 1, taken from the one frame, although the test never set it.
  EXPECT_EQ(t.StackDepth, 1);
}

}  // namespace
}  // namespace gleaner::threaddump
