// The flame graph's data: every sample's stacks folded, weighted by CPU share, merged.
#include "flamegraph/folded_stacks.h"

#include <gtest/gtest.h>

#include "testing/sample_report.h"

namespace gleaner::flamegraph {
namespace {

using testing::SampleThread;

// Each case is a thread-dump line, the name FrameName should take from it, and the kind
// KindOfFrame should give that name. The location in parentheses and a prefix such as "app//" are
// dropped, and lines that are not "at" frames, such as a held lock or the thread state, give an
// empty name.
TEST(FoldedStacksTest, FrameNamesAndKinds) {
  struct Case {
    std::string line;
    std::string name;
    FrameKind kind;
  };
  const Case cases[] = {
      {"\tat java.lang.Thread.run(java.base@17.0.15/Thread.java:840)", "java.lang.Thread.run",
       FrameKind::kJdk},
      {"\tat jdk.internal.misc.Unsafe.park(java.base@17/Native Method)", "jdk.internal.misc.Unsafe.park",
       FrameKind::kJdk},
      {"\tat sun.nio.ch.EPoll.wait(Native Method)", "sun.nio.ch.EPoll.wait", FrameKind::kJdk},
      {"\tat com.sun.net.httpserver.HttpServer.start(HttpServer.java:1)",
       "com.sun.net.httpserver.HttpServer.start", FrameKind::kJdk},
      {"\tat org.vorn.runtime.core.Chain.apply(Chain.java:12)", "org.vorn.runtime.core.Chain.apply",
       FrameKind::kRuntime},
      {"\tat com.ostrand.agent.Task.run(Task.java:3)", "com.ostrand.agent.Task.run", FrameKind::kRuntime},
      {"\tat app//com.example.Main.run(Main.java:5)", "com.example.Main.run", FrameKind::kApplication},
      {"\tat SampleRuntime.burn(SampleRuntime.java:70)", "SampleRuntime.burn", FrameKind::kApplication},
      {"\tat java.lang.Object.<init>(java.base@17/Object.java:44)", "java.lang.Object.<init>",
       FrameKind::kJdk},
      {"\tat SampleRuntime$$Lambda$1/0x00007f82f4000a08.run(Unknown Source)",
       "SampleRuntime$$Lambda$1/0x00007f82f4000a08.run", FrameKind::kApplication},
      {"\t- locked <0x1> (a java.lang.Object)", "", FrameKind::kApplication},
      {"   java.lang.Thread.State: RUNNABLE", "", FrameKind::kApplication},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameName(c.line), c.name) << c.line;
    // The kind is checked only where the line yields a name.
    if (!c.name.empty()) {
      EXPECT_EQ(KindOfFrame(c.name), c.kind) << c.name;
    }
  }
  // The marker that stands for a thread without frames has a kind of its own.
  EXPECT_EQ(KindOfFrame(kNoJavaFrames), FrameKind::kSynthetic);
}

TEST(FoldedStacksTest, StacksWeightedByShareAndMerged) {
  // Two workers of one flow on the same method (at different lines), one of another application on
  // a different leaf, an idle thread, a thread without a share, a VM thread without frames.
  SampleThread a{"[VornRuntime].uber.01: [orders-api].placeOrder.CPU_LITE @7a",
                 1,
                 "RUNNABLE",
                 {"app.Hot.loop(Hot.java:3)", "java.lang.Thread.run(java.base@17/Thread.java:840)"}};
  SampleThread b{"[VornRuntime].uber.02: [orders-api].placeOrder.CPU_LITE @7b",
                 2,
                 "RUNNABLE",
                 {"app.Hot.loop(Hot.java:4)", "java.lang.Thread.run(java.base@17/Thread.java:840)"}};
  SampleThread c{"[VornRuntime].cpuLight.03: [billing-app].invoice.CPU_LITE @7c",
                 3,
                 "RUNNABLE",
                 {"app.Hot.other(Hot.java:9)", "java.lang.Thread.run(java.base@17/Thread.java:840)"}};
  SampleThread idle{"pool-1-thread-1", 4, "WAITING", {"jdk.internal.misc.Unsafe.park(Native Method)"}};
  SampleThread vm{"C2 CompilerThread0", 5, "RUNNABLE", {}};
  // Takes the thread by value, so each sample gets its own copy with its own share; nullopt leaves
  // that copy without a share.
  auto share = [](SampleThread t, std::optional<double> s) {
    t.share = s;
    return t;
  };
  auto rep = testing::MakeReport({
      {share(a, 40), share(b, 30), share(c, 20), share(idle, 0.0), share(vm, 10)},
      {share(a, 50), share(b, std::nullopt), share(c, 45.5), share(idle, 0.0), share(vm, 4.5)},
  });
  FoldedStacks f = FoldStacks(*rep);
  EXPECT_EQ(f.profile_samples, 2);
  // The weight sums every share present: 40+30+20+0+10 in the first sample and 50+45.5+0+4.5 in
  // the second make 200, and b's missing share adds nothing.
  EXPECT_DOUBLE_EQ(f.total_weight, 200);
  // Frames run from root to leaf, and a and b merge although their leaf lines differ: 40+50 from a
  // and 30 from b give 120 over three threads. c gives 20+45.5, the frameless VM thread gives
  // 10+4.5, and the idle thread, whose share is 0, makes no stack.
  const std::vector<FoldedStack> want = {
      {{"[no Java frames]"}, "", "", "C2 CompilerThread0", 14.5, 2},
      {{"java.lang.Thread.run", "app.Hot.loop"}, "orders-api", "placeOrder", "uber", 120, 3},
      {{"java.lang.Thread.run", "app.Hot.other"}, "billing-app", "invoice", "cpuLight", 65.5, 2},
  };
  EXPECT_EQ(f.stacks, want);

  // With the samples' totals, each stack also sums its threads' CPU in percent of one core: the
  // share times the total of its sample, divided by 100.
  FoldedStacks busy = FoldStacks(
      *testing::MakeReport({{share(a, 40), share(c, 60)}, {share(a, 50), share(c, 50)}}, "4.3.0", {200, 10}));
  ASSERT_EQ(busy.stacks.size(), 2u);
  // For a, 40% of 200 is 80 in the first sample and 50% of 10 is 5 in the second; for c, 60% of
  // 200 is 120, plus 5.
  EXPECT_DOUBLE_EQ(busy.stacks[0].cpu, 80 + 5);   // app.Hot.loop
  EXPECT_DOUBLE_EQ(busy.stacks[1].cpu, 120 + 5);  // app.Hot.other
  // The weight still sums the shares alone, 40+50, whatever the totals.
  EXPECT_DOUBLE_EQ(busy.stacks[0].weight, 90);

  // Without a covered runtime version there is no classification: stacks merge by frames alone.
  FoldedStacks plain = FoldStacks(*testing::MakeReport({{share(a, 40), share(b, 30)}}, ""));
  ASSERT_EQ(plain.stacks.size(), 1u);
  EXPECT_EQ(plain.stacks[0].app, "");
  EXPECT_DOUBLE_EQ(plain.stacks[0].weight, 70);
}

TEST(FoldedStacksTest, DeepStacksKeepTheirRootAndTop) {
  // Frames are listed top first, so f0, pushed first, is the top and f999, pushed last, is the
  // root.
  SampleThread deep{"deep", 1, "RUNNABLE", {}, 100.0};
  for (int i = 0; i < 1000; ++i) deep.frames.push_back("app.Rec.f" + std::to_string(i) + "(Rec.java:1)");
  FoldedStacks f = FoldStacks(*testing::MakeReport({{deep}}));
  ASSERT_EQ(f.stacks.size(), 1u);
  const auto& frames = f.stacks[0].frames;
  // The assertions below fix the shape: kKeepRoot frames from the root, one kFramesCut marker,
  // then kKeepLeaf frames ending at the top, which together make kMaxDepth.
  ASSERT_EQ(frames.size(), kMaxDepth);
  EXPECT_EQ(frames.front(), "app.Rec.f999");  // the root
  // The root part runs from f999 down to f(1000 - kKeepRoot).
  EXPECT_EQ(frames[kKeepRoot - 1], "app.Rec.f" + std::to_string(1000 - kKeepRoot));
  EXPECT_EQ(frames[kKeepRoot], kFramesCut);
  EXPECT_EQ(frames[kKeepRoot + 1], "app.Rec.f" + std::to_string(kKeepLeaf - 1));
  EXPECT_EQ(frames.back(), "app.Rec.f0");  // the top
}

}  // namespace
}  // namespace gleaner::flamegraph
