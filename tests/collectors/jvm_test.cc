/*
 * Tests the JDK-tool collectors. Each one runs jcmd, jstack or jmap from the runtime's JDK home
 * against its pid through a fake runner and saves the output under a pid-named file in the work
 * folder. One table of tool cases drives the shared checks for success, failure and a missing JDK.
 * Other tests cover skip reasons read from the JVM's answers, the per-run memory of a JVM that did
 * not answer, the free-space check before a heap dump, masking of secret values, and the lock
 * analysis written next to a thread dump. The last tests build class-loader trees and run the
 * program binary against a live deadlocking sample runtime.
 */
#include "collectors/jvm.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "base/strings.h"
#include "collectors/java_runner.h"
#include "platform/subprocess.h"
#include "testing/fake_proc.h"
#include "testing/fake_runner.h"
#include "testing/log_capture.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "threaddump/java_thread_dump.h"
#include "threaddump/lock_graph.h"

namespace gleaner::collectors {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

class JvmCollectorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.env.runner = &jdk_;
    // The tool files only need to exist for the collectors' existence check; the fake runner
    // answers in their place, so they are left empty.
    for (const char* tool : {"jcmd", "jstack", "jmap"}) dir_.Write(std::string("jdk/bin/") + tool, "");
    vp_.Pid = 4711;
    vp_.JavaSdkHome = (dir_.path() / "jdk").string();
    work_ = (dir_.path() / "work").string();
    fs::create_directories(work_);
  }

  // Answers `<tool> <args...>` of the fake JDK.
  void Answer(const std::string& tool, std::vector<std::string> args, std::string out, int exit_code = 0,
              std::string err = "") {
    // The runner sees the tool's full path as argv[0], so the answer is keyed the same way.
    args.insert(args.begin(), vp_.JavaSdkHome + "/bin/" + tool);
    jdk_.Answer(std::move(args), platform::ProcessResult{std::move(out), std::move(err), exit_code});
  }
  void AnswerJcmd(const std::string& command, std::string out, int exit_code = 0, std::string err = "") {
    Answer("jcmd", {"4711", command}, std::move(out), exit_code, std::move(err));
  }

  testing::FakeRunner jdk_;
  testing::TestEnv env_;
  testing::TempDir dir_;
  discovery::VornProcess vp_;
  std::string work_;
  // Declared after env_ so env_ is built first. One Context serves all calls of a test, so
  // anything it remembers carries over between collectors.
  Context ctx_{env_.env};
};

struct ToolCase {
  const char* name;
  Result<std::string> (*collector)(const Context&, const discovery::VornProcess&, const std::string&);
  const char* tool;
  std::vector<std::string> args;  // after the tool name; "PID" stands for the pid, "DUMP" for the dump option
  const char* file;               // written on success
};

// The pid 4711 set in SetUp appears in each file name.
const ToolCase kToolCases[] = {
    {"GetAvailableFeatures", GetAvailableFeatures, "jcmd", {"PID", "help"}, "java_features_4711.txt"},
    {"TakeThreadDump", TakeThreadDump, "jstack", {"-l", "PID"}, "threaddump_4711.txt"},
    {"JVMMemoryUsage", JVMMemoryUsage, "jcmd", {"PID", "GC.heap_info"}, "properties_heap_info_4711.txt"},
    {"JVMNativeMemory", JVMNativeMemory, "jcmd", {"PID", "VM.native_memory"}, "vm_native_memory_4711.txt"},
    {"JcmdGCClassStats", JcmdGCClassStats, "jcmd", {"PID", "GC.class_stats"}, "jcmd_gc_class_stats_4711.txt"},
    {"JcmdGCClassHistogram",
     JcmdGCClassHistogram,
     "jcmd",
     {"PID", "GC.class_histogram"},
     "jcmd_gc_class_histogram_4711.txt"},
    {"JVMProperties", JVMProperties, "jcmd", {"PID", "VM.system_properties"}, "properties_jvm_4711.txt"},
    {"PerfCounterProperties",
     PerfCounterProperties,
     "jcmd",
     {"PID", "PerfCounter.print"},
     "properties_perfcounter_4711.txt"},
    {"TakeHeapDump", TakeHeapDump, "jmap", {"DUMP", "PID"}, "heapdump_4711.hprof"},
};

// The tool's arguments of a case, with the pid and the dump option filled in.
std::vector<std::string> toolArgs(const ToolCase& c, const std::string& path) {
  // Example: for TakeHeapDump with path W/heapdump_4711.hprof this gives
  // {"-dump:live,format=b,file=W/heapdump_4711.hprof", "4711"}.
  std::vector<std::string> args;
  for (const std::string& a : c.args) {
    args.push_back(a == "PID" ? "4711" : a == "DUMP" ? "-dump:live,format=b,file=" + path : a);
  }
  return args;
}

TEST_F(JvmCollectorsTest, EachCollectorRunsItsToolAndSavesTheOutput) {
  for (const ToolCase& c : kToolCases) {
    const std::string path = work_ + "/" + c.file;
    Answer(c.tool, toolArgs(c, path), std::string("output of ") + c.name);
    Result<std::string> r = c.collector(ctx_, vp_, work_);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.status().message();
    EXPECT_EQ(*r, path) << c.name;
    std::vector<std::string> argv = toolArgs(c, path);
    argv.insert(argv.begin(), vp_.JavaSdkHome + "/bin/" + c.tool);
    ASSERT_FALSE(jdk_.calls().empty());
    EXPECT_EQ(jdk_.calls().back(), argv) << c.name;
    // jmap writes its dump file itself, so for the fake runner no file holds the printed output.
    if (std::string(c.tool) != "jmap") {
      EXPECT_EQ(ReadFile(path), std::string("output of ") + c.name) << c.name;
    }
  }
}

// The tool exits with 1 and prints to stderr. The message reads "Error on <path> [<tool> <args>]"
// followed by the stderr without its newline and ": exit status 1".
TEST_F(JvmCollectorsTest, FailuresCarryTheToolsMessageAndWriteNothing) {
  for (const ToolCase& c : kToolCases) {
    Answer(c.tool, toolArgs(c, work_ + "/" + c.file), "4711:\n", 1, "java.io.IOException: boom\n");
    Result<std::string> r = c.collector(ctx_, vp_, work_);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(strings::StartsWith(r.status().message(),
                                    "Error on " + vp_.JavaSdkHome + "/bin/" + c.tool + " [" + c.tool + " "))
        << r.status().message();
    EXPECT_TRUE(strings::EndsWith(r.status().message(), "]\njava.io.IOException: boom: exit status 1"))
        << r.status().message();
  }
  // No collector leaves a partial output file behind on failure.
  EXPECT_TRUE(fs::is_empty(work_));
}

// An empty JavaSdkHome and a JDK folder without the tool are told apart by their messages. In
// neither case is anything started.
TEST_F(JvmCollectorsTest, WithoutJdkHomeOrToolNothingStarts) {
  discovery::VornProcess no_jdk = vp_;
  no_jdk.JavaSdkHome = "";
  discovery::VornProcess empty_jdk = vp_;
  empty_jdk.JavaSdkHome = (dir_.path() / "empty-jdk").string();
  for (const ToolCase& c : kToolCases) {
    EXPECT_EQ(c.collector(ctx_, no_jdk, work_).status().message(),
              std::string("can't get execute ") + c.tool + " without Java JDK home");
    EXPECT_EQ(
        c.collector(ctx_, empty_jdk, work_).status().message(),
        "can't find " + empty_jdk.JavaSdkHome + "/bin/" + c.tool + " Java JDK home " + empty_jdk.JavaSdkHome);
  }
  EXPECT_TRUE(jdk_.calls().empty());
}

// Both reports come back with exit status 0; the skip is decided from what they print, and nothing
// is saved.
TEST_F(JvmCollectorsTest, SkipsWhenTheJvmDoesNotOfferTheReport) {
  AnswerJcmd("VM.native_memory", "4711:\nNative memory tracking is not enabled\n");
  Status native = JVMNativeMemory(ctx_, vp_, work_).status();
  EXPECT_TRUE(native.Is(Status::Kind::kSkipped));
  EXPECT_TRUE(strings::StartsWith(
      native.message(), "collector JVMNativeMemory skipped. memory tracking is not enabled for pid 4711 ("))
      << native.message();

  AnswerJcmd("GC.class_stats", "4711:\nGC.class_stats command requires -XX:+UnlockDiagnosticVMOptions\n");
  Status stats = JcmdGCClassStats(ctx_, vp_, work_).status();
  EXPECT_TRUE(stats.Is(Status::Kind::kSkipped));
  EXPECT_TRUE(strings::StartsWith(stats.message(),
                                  "collector JcmdGCClassStats skipped. jcmd GC.class_stats command requires "
                                  "-XX:+UnlockDiagnosticVMOptions ("))
      << stats.message();
  // The skip message ends with the command that was not usable.
  EXPECT_TRUE(
      strings::EndsWith(stats.message(), "). Can't run " + vp_.JavaSdkHome + "/jcmd 4711 GC.class_stats"));
  EXPECT_TRUE(fs::is_empty(work_));
}

// When the tool's stderr mentions the -F option, the message advises a forced dump instead of
// repeating the tool's error.
TEST_F(JvmCollectorsTest, UnresponsiveJvmGivesTheForceAdvice) {
  AnswerJcmd("help", "", 1,
             "Use jcmd -l; The -F option can be used when the target process is not responding\n");
  Status s = GetAvailableFeatures(ctx_, vp_, work_).status();
  EXPECT_TRUE(
      strings::StartsWith(s.message(),
                          "Not possible to take a thread dump now. Possible the JVM is unresponsive. It's "
                          "possible to force a threaddump but the JVM can be restarted (follow https://"))
      << s.message();
  EXPECT_TRUE(strings::EndsWith(s.message(), " guideline)"));
}

// Once the JVM did not answer a tool (its bound passed, or the attach was refused), every other
// JDK collector of the run is skipped at once, naming the first failure; a new run asks again.
TEST_F(JvmCollectorsTest, AJvmThatDoesNotAnswerIsNotAskedAgainInTheRun) {
  // A result with only timed_out set stands for a jcmd killed at its bound, which the message
  // gives as 120 s.
  platform::ProcessResult timed_out;
  timed_out.timed_out = true;
  platform::ProcessResult refused{
      "4711:\n",
      "com.sun.tools.attach.AttachNotSupportedException: Unable to open socket file "
      "/proc/4711/root/tmp/.java_pid4711: target process 4711 doesn't respond "
      "within 10500ms or HotSpot VM not loaded\n",
      1};
  struct Case {
    const char* name;
    platform::ProcessResult help;
    const char* cause;  // in the first failure and every skip
  };
  const Case kCases[] = {
      {"bound", timed_out, "jcmd did not end within 120 s and was killed"},
      {"attach refused", refused, "doesn't respond within 10500ms"},
  };
  for (const Case& c : kCases) {
    // A fresh Context per case, so the failure remembered in the first case does not carry into
    // the second.
    const Context run(env_.env);
    jdk_.Answer({vp_.JavaSdkHome + "/bin/jcmd", "4711", "help"}, c.help);
    Status first = GetAvailableFeatures(run, vp_, work_).status();
    EXPECT_TRUE(strings::Contains(first.message(), c.cause)) << c.name << ": " << first.message();
    // The call count after the first failure must not grow while every other collector is skipped.
    const size_t calls = jdk_.calls().size();
    for (const ToolCase& t : kToolCases) {
      if (std::string(t.name) == "GetAvailableFeatures") continue;
      Status s = t.collector(run, vp_, work_).status();
      EXPECT_TRUE(s.Is(Status::Kind::kSkipped)) << c.name << " " << t.name << ": " << s.message();
      EXPECT_TRUE(strings::StartsWith(
          s.message(),
          std::string("collector ") + t.name + " skipped. the JVM did not answer GetAvailableFeatures: "))
          << s.message();
      EXPECT_TRUE(strings::Contains(s.message(), c.cause)) << s.message();
    }
    EXPECT_EQ(jdk_.calls().size(), calls) << c.name << ": nothing more was started";
  }
  Answer("jstack", {"-l", "4711"}, "output");
  // A new Context has no failure remembered, so jstack runs again.
  EXPECT_TRUE(TakeThreadDump(Context(env_.env), vp_, work_).ok()) << "a new run asks again";
}

// Commands the JVM does not offer are skipped with its reason: missing from its `jcmd help`
// list (then not run at all), or refused as unknown when the list is not known.
TEST_F(JvmCollectorsTest, CommandsTheJvmDoesNotOfferAreSkipped) {
  // The JVM's help list names GC.heap_info, VM.native_memory and help only. It becomes known only
  // once GetAvailableFeatures has run in the same Context.
  AnswerJcmd("help",
             "4711:\nThe following commands are available:\nGC.heap_info\nVM.native_memory\nhelp\n\n"
             "For more information about a specific command use 'help <command>'.");
  AnswerJcmd("GC.class_stats", "4711:\n", 1,
             "java.lang.IllegalArgumentException: Unknown diagnostic command\n");
  AnswerJcmd("PerfCounter.print", "sun.rt.javaCommand=\"app.jar\"\n");
  struct Case {
    bool help_known;
    Result<std::string> (*collector)(const Context&, const discovery::VornProcess&, const std::string&);
    const char* message;
    bool runs;  // the command is asked for
  };
  // runs says whether the command is started. A command missing from a known list is skipped
  // without a call, PerfCounter.print runs even though the list lacks it, and with no list the
  // JVM's "Unknown diagnostic command" reply becomes the skip reason.
  const Case kCases[] = {
      {true, JcmdGCClassStats,
       "collector JcmdGCClassStats skipped. the JVM does not offer GC.class_stats: it is not among the "
       "commands "
       "of jcmd 4711 help (java_features_4711.txt)",
       false},
      {true, JcmdVMClassloaderStats,
       "collector JcmdVMClassloaderStats skipped. the JVM does not offer VM.classloader_stats", false},
      {true, PerfCounterProperties, "", true},  // jcmd's own command, never in the JVM's list
      {false, JcmdGCClassStats,
       "collector JcmdGCClassStats skipped. the JVM does not offer GC.class_stats: "
       "java.lang.IllegalArgumentException: Unknown diagnostic command",
       true},
  };
  for (const Case& c : kCases) {
    // A fresh Context per case, so a help list from one case does not carry into the next.
    const Context run(env_.env);
    if (c.help_known) {
      ASSERT_TRUE(GetAvailableFeatures(run, vp_, work_).ok());
    }
    const size_t calls = jdk_.calls().size();
    Status s = c.collector(run, vp_, work_).status();
    EXPECT_EQ(s.Is(Status::Kind::kSkipped), !std::string(c.message).empty()) << s.message();
    EXPECT_EQ(s.message(), c.message);
    // The difference in recorded calls shows whether the collector started jcmd at all.
    EXPECT_EQ(jdk_.calls().size(), calls + (c.runs ? 1 : 0)) << c.message;
  }
  EXPECT_FALSE(fs::exists(work_ + "/jcmd_gc_class_stats_4711.txt"));
}

// The system of the test's fake /proc, with the free space a test sets.
class FreeSpace : public platform::SystemWrapper {
 public:
  // Reports the given free space for every path, with the total as four times that, and records
  // each path it was asked about.
  FreeSpace(platform::System& target, uint64_t free) : SystemWrapper(target), free_(free) {}
  Result<platform::DiskSpace> DiskSpaceOf(const std::string& path) override {
    asked_.push_back(path);
    return platform::DiskSpace{free_, free_ * 4, free_};
  }
  const std::vector<std::string>& asked() const { return asked_; }

 private:
  uint64_t free_;
  std::vector<std::string> asked_;
};

// Before a heap dump the work folder's free space is checked against the runtime's committed heap
// (from GC.heap_info, else the resident memory in its status file): too little refuses the dump.
TEST_F(JvmCollectorsTest, AHeapDumpNeedsRoomForTheCommittedHeap) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  testing::FakeProc proc;
  proc.AddProcess(4711, "java -Dvorn.home=/v");
  // The expected refusal gives 2048 MiB from this file, so RssAnon (2097152 kB = 2 GiB) is used
  // and not VmRSS (3 GiB).
  proc.root().Write("4711/status", "Name:\tjava\nVmRSS:\t 3145728 kB\nRssAnon:\t 2097152 kB\n");
  // A committed heap of 4194304K is 4096 MiB, the figure the first refusal gives.
  const std::string g1_4g =
      "4711:\n garbage-first heap   total 4194304K, used 18601K [0x1, 0x2)\n"
      " Metaspace       used 8967K, committed 9152K, reserved 1114112K\n";
  struct Case {
    const char* name;
    std::optional<std::string> heap_info;  // nullopt: jcmd fails
    uint64_t free;
    std::string refusal;  // empty: the dump runs
  };
  const std::string advice =
      "; give a work folder with more room (-w) or leave the heap dump out (-e heapdump)";
  // 1 GiB = 1024 MiB is below 4096 MiB, so the dump is refused. 5 GiB is enough. Without heap
  // info, 3 GiB passes the 2048 MiB resident figure and 1 GiB does not.
  const Case kCases[] = {
      {"4 GiB heap, 1 GiB free", g1_4g, kGiB,
       "not enough free space for the heap dump: the work folder " + work_ +
           " has 1024 MiB free, the runtime's committed heap is 4096 MiB (GC.heap_info)" + advice},
      {"4 GiB heap, 5 GiB free", g1_4g, 5 * kGiB, ""},
      {"no heap info, 2 GiB resident, 1 GiB free", std::nullopt, kGiB,
       "not enough free space for the heap dump: the work folder " + work_ +
           " has 1024 MiB free, the runtime's committed heap is 2048 MiB (resident memory in " +
           proc.root().str() + "/4711/status)" + advice},
      {"no heap info, 2 GiB resident, 3 GiB free", std::nullopt, 3 * kGiB, ""},
  };
  const std::string dump = "-dump:live,format=b,file=" + work_ + "/heapdump_4711.hprof";
  for (const Case& c : kCases) {
    FreeSpace system(proc.system(), c.free);
    env_.env.system = &system;
    if (c.heap_info) {
      AnswerJcmd("GC.heap_info", *c.heap_info);
    } else {
      AnswerJcmd("GC.heap_info", "4711:\n", 1, "java.io.IOException: no\n");
    }
    Answer("jmap", {dump, "4711"}, "Heap dump file created");
    const size_t calls = jdk_.calls().size();
    Result<std::string> r = TakeHeapDump(Context(env_.env), vp_, work_);
    // Free space is asked for once per dump, and only for the work folder.
    EXPECT_EQ(system.asked(), std::vector<std::string>{work_}) << c.name;
    if (c.refusal.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.status().message();
      // The second element of the last call is jmap's dump option, so the dump really ran.
      EXPECT_EQ(jdk_.calls().back()[1], dump) << c.name;
    } else {
      EXPECT_EQ(r.status().message(), c.refusal) << c.name;
      // On a refusal only GC.heap_info was started, never jmap.
      EXPECT_EQ(jdk_.calls().size(), calls + 1) << c.name << ": only GC.heap_info ran";
    }
  }
}

TEST_F(JvmCollectorsTest, ClassLoaderStatsGiveTheRawFileAndTheTree) {
  AnswerJcmd("VM.classloader_stats",
             "4711:\n"
             "ClassLoader         Parent              CLD*               Classes   ChunkSz   BlockSz  Type\n"
             "0x0000000000000000  0x0000000000000000  0x00007fc2d0138cc0     724    557056     23127  <boot "
             "class loader>\n");
  Result<std::string> r = JcmdVMClassloaderStats(ctx_, vp_, work_);
  ASSERT_TRUE(r.ok()) << r.status().message();
  // The collector returns both file paths joined by one space: the raw output and the tree.
  EXPECT_EQ(*r, work_ + "/jcmd_vm_classloader_stats_4711.txt " + work_ +
                    "/jcmd_vm_classloader_stats_tree_4711.txt");
  EXPECT_TRUE(strings::Contains(ReadFile(work_ + "/jcmd_vm_classloader_stats_4711.txt"), "ChunkSz"));
  EXPECT_EQ(
      ReadFile(work_ + "/jcmd_vm_classloader_stats_tree_4711.txt"),
      ".\n└── 0x0000000000000000 [<boot class loader>] classes 724 ChunkSz 557056 BlockSz 23127 [count 1]\n");
}

// Going by these cases, values are masked for names containing password, key or secret in any
// letter case, including options inside the command line and vmArgs. Each masked value becomes
// eight asterisks, and other lines, such as the escaped path separator, stay as they were.
TEST_F(JvmCollectorsTest, PropertiesAreStoredWithSecretValuesMasked) {
  AnswerJcmd("VM.system_properties",
             "4711:\n#Mon Dec 14 05:03:38 UTC 2026\n"
             "java.specification.version=17\n"
             "db.Password=hunter2\n"
             "vorn.api_key=abc\n"
             "sun.java.command=app.jar --client.secret\\=s3 --port\\=8081\n"
             "path.separator=\\:\n");
  ASSERT_TRUE(JVMProperties(ctx_, vp_, work_).ok());
  EXPECT_EQ(ReadFile(work_ + "/properties_jvm_4711.txt"),
            "4711:\n#Mon Dec 14 05:03:38 UTC 2026\n"
            "java.specification.version=17\n"
            "db.Password=********\n"
            "vorn.api_key=********\n"
            "sun.java.command=app.jar --client.secret\\=******** --port\\=8081\n"
            "path.separator=\\:\n");

  AnswerJcmd("PerfCounter.print",
             "java.rt.vmArgs=\"-Dtoken.password=p1 -Dvorn.home=/opt/vorn -DAccessKey=k2 -Xmx64m\"\n"
             "sun.rt.javaCommand=\"app.jar --api.key=k3\"\n"
             "sun.os.hrt.frequency=1000000000\n");
  ASSERT_TRUE(PerfCounterProperties(ctx_, vp_, work_).ok());
  EXPECT_EQ(
      ReadFile(work_ + "/properties_perfcounter_4711.txt"),
      "java.rt.vmArgs=\"-Dtoken.password=******** -Dvorn.home=/opt/vorn -DAccessKey=******** -Xmx64m\"\n"
      "sun.rt.javaCommand=\"app.jar --api.key=********\"\n"
      "sun.os.hrt.frequency=1000000000\n");
}

// The runtime's environment, as the process was started with it, not the tool's own.
TEST_F(JvmCollectorsTest, EnvironmentIsTheRuntimesWithSecretValuesMasked) {
  testing::FakeProc proc;
  proc.AddProcess(4711, "java -Dvorn.home=/v");
  // The explicit length keeps the embedded NUL separators of the environ entries, which a plain
  // string built from the literal would stop at.
  proc.root().Write("4711/environ", std::string("PATH=/usr/bin\0DB_PASSWORD=hunter2\nsecond line\0"
                                                "PLAIN=visible=yes\0\0",
                                                65));
  env_.env.system = &proc.system();
  vp_.Owner = "svc";
  // A variable set only in the test process must not show up, so the file comes from the process's
  // environ and not from the tool's environment.
  setenv("GLEANER_TEST_TOOL_ONLY", "tool", 1);
  Result<std::string> r = EnvironmentProperties(Context(env_.env), vp_, work_);
  unsetenv("GLEANER_TEST_TOOL_ONLY");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(*r, work_ + "/properties_os_env_4711.txt");
  EXPECT_EQ(ReadFile(*r),
            "# Environment of process 4711 (owner svc) as it was started; secret values are masked\n"
            "PATH=/usr/bin\nDB_PASSWORD=********\nPLAIN=visible=yes\n");

  // A process that is gone (or another account's, for a tool that is not root) has none to give.
  vp_.Pid = 4712;
  Result<std::string> gone = EnvironmentProperties(Context(env_.env), vp_, work_);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(
      strings::StartsWith(gone.status().message(), "can't read the environment of process 4712: open "))
      << gone.status().message();
}

TEST_F(JvmCollectorsTest, ThreadDumpGetsItsLockAnalysis) {
  const std::string calm =
      "2026-12-14 05:05:36\nFull thread dump OpenJDK 64-Bit Server VM (17.0.15+6 mixed mode):\n\n"
      "\"main\" #1 prio=5 os_prio=0 cpu=1.00ms elapsed=2.00s tid=0x01 nid=0x02 runnable  [0x0]\n"
      "   java.lang.Thread.State: RUNNABLE\n\tat app.Main.main(Main.java:1)\n\n";
  struct Case {
    std::string dump;
    std::string summary;  // of the log line
    bool warning;         // deadlocks are logged as a warning
  };
  // The second case's expected summary counts 2 deadlocks over 4 threads and one blocking chain.
  const Case cases[] = {
      {calm, "no blocking chains or deadlocks", false},
      {ReadFile(std::string(GLEANER_FIXTURES_DIR) + "/threaddump/jdk17_deadlock.txt"),
       "2 deadlocks (4 threads), 1 blocking chain", true},
  };
  for (const Case& c : cases) {
    Answer("jstack", {"-l", "4711"}, c.dump);
    testing::LogCapture logs;
    ASSERT_TRUE(TakeThreadDump(ctx_, vp_, work_).ok());
    auto dump = threaddump::ParseJStack(c.dump);
    ASSERT_TRUE(dump.ok());
    // The locks file must equal the analysis formatted from the same parsed dump together with the
    // JVM's own deadlock report.
    EXPECT_EQ(ReadFile(work_ + "/locks_4711.txt"),
              threaddump::FormatLockAnalysis(threaddump::AnalyzeLocks(*dump), nullptr,
                                             threaddump::JvmReportedDeadlocks(c.dump)));
    std::string line = "Lock analysis of the thread dump: " + c.summary + "; see locks_4711.txt";
    ASSERT_EQ(logs.Count(line), 1u) << logs.Text();
    // WARN appears in the log only for the case with deadlocks.
    EXPECT_EQ(strings::Contains(logs.Text(), "WARN"), c.warning) << logs.Text();
  }
  // The file still holds the analysis of the last case run, the deadlocked one.
  EXPECT_EQ(ReadFile(work_ + "/locks_4711.txt").substr(0, 22), "Deadlock 1: 2 threads\n");

  // Output that is no thread dump gets no analysis.
  fs::remove(work_ + "/locks_4711.txt");
  // Output that is not a dump is still saved, and the collector succeeds, but no locks file is
  // written and the skip is logged.
  Answer("jstack", {"-l", "4711"}, "4711: Unable to open socket file\n");
  testing::LogCapture logs;
  ASSERT_TRUE(TakeThreadDump(ctx_, vp_, work_).ok());
  EXPECT_FALSE(fs::exists(work_ + "/locks_4711.txt"));
  EXPECT_TRUE(
      logs.Contains("Lock analysis of the thread dump skipped: couldn't find a valid java jstack output"));
}

// A download of the thread dump of the sample runtime in its deadlock mode, through the program.
TEST(ThreadDumpLocksTest, SampleRuntimeDeadlocks) {
  testing::TempDir home, work;
  testing::BuildSampleHome(home.path());
  testing::SampleRuntime rt(home.path(), {}, true);
  ASSERT_TRUE(rt.Start()) << rt.error();
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(120);
  std::string pid = std::to_string(rt.pid());
  // Runs the program's binary as a child process under a 120 s bound, downloading only the thread
  // dump without compression.
  auto run = platform::NewPosixCommandRunner()->Run({GLEANER_BINARY, "--script", "download", "-p", pid, "-o",
                                                     "threaddump", "-w", work.str(), "--compress=false"},
                                                    options);
  ASSERT_TRUE(run.ok()) << run.status().message();
  ASSERT_TRUE(run->Succeeded()) << run->Describe() << "\n" << run->err;
  fs::path folder;
  // The work folder gets one folder for the run, and the loop keeps the last entry it sees.
  for (const auto& e : fs::directory_iterator(work.path())) folder = e.path();
  std::string dump = ReadFile(folder / ("threaddump_" + pid + ".txt"));
  std::string locks = ReadFile(folder / ("locks_" + pid + ".txt"));
  EXPECT_TRUE(strings::Contains(run->err,
                                "Lock analysis of the thread dump: 2 deadlocks (4 threads), 1 blocking "
                                "chain; see locks_" +
                                    pid + ".txt"))
      << run->err;

  // Every thread of the JVM's own deadlock report is in one of ours, with the same partners.
  auto jvm = threaddump::JvmReportedDeadlocks(dump);
  ASSERT_EQ(jvm.size(), 2u) << dump;
  for (const auto& names : jvm) {
    // The text before the first "Blocking chain" holds the deadlock sections.
    std::string block = locks.substr(0, locks.find("Blocking chain"));
    for (const auto& name : names)
      EXPECT_TRUE(strings::Contains(block, "\"" + name + "\"")) << name << "\n" << locks;
  }
  // No section for deadlocks reported only by the JVM appears, because the analysis found all of
  // them.
  EXPECT_FALSE(strings::Contains(locks, "The JVM reported")) << locks;
  // The runtime's blocked thread and its holder form the blocking chain.
  EXPECT_TRUE(strings::Contains(locks,
                                "Blocking chain 1: 2 threads, head \"[VornRuntime].uber.05: "
                                "[billing-app].lockHolder.BLOCKING @4c\" (TIMED_WAITING)\n"
                                "  \"[VornRuntime].uber.06: [orders-api].waitForLock.BLOCKING @5b\" "
                                "(BLOCKED) waits to lock <"))
      << locks;
}

TEST(ClassLoaderTreeTest, Cases) {
  struct Case {
    const char* name;
    const char* stats;
    const char* tree;
  };
  // Rows give loader, parent, CLD, classes, ChunkSz, BlockSz and a type, whose words are joined
  // with single spaces. Rows of one loader are summed and each of them is printed with the sum and
  // its count. Loaders whose parent is all zeros are roots, and rows that are short, lack an
  // address or never reach a root are left out. Unparsable numbers count 0, and sums saturate: 2 ×
  // 9223372036854775807 stays at the maximum and the negative sum stops at -9223372036854775808.
  // In a cycle a loader is printed again once and then the descent stops.
  const Case kCases[] = {
      {"no data rows",
       "4711:\nClassLoader  Parent  CLD*  Classes  ChunkSz  BlockSz  Type\nTotal = 0  0 0 0\n", ".\n"},
      {"jdk 17 output",
       "ClassLoader         Parent              CLD*               Classes   ChunkSz   BlockSz  Type\n"
       "0x00007fc24f07af08  0x00007fc24f07d1e8  0x00007fc2d0169a90      13      4096      3346  "
       "jdk.internal.loader.ClassLoaders$AppClassLoader\n"
       "0x0000000000000000  0x0000000000000000  0x00007fc2d0138cc0     724    557056     23127  <boot class "
       "loader>\n"
       "                                                                 2       768       431   + hidden "
       "classes\n"
       "0x00007fc24f07d1e8  0x0000000000000000  0x00007fc2d0141b50       0         0         0  "
       "jdk.internal.loader.ClassLoaders$PlatformClassLoader\n"
       "Total = 3                                                      739    561920     26904  \n",
       ".\n"
       "├── 0x0000000000000000 [<boot class loader>] classes 724 ChunkSz 557056 BlockSz 23127 [count 1]\n"
       "└── 0x00007fc24f07d1e8 [jdk.internal.loader.ClassLoaders$PlatformClassLoader] classes 0 ChunkSz 0 "
       "BlockSz 0 "
       "[count 1]\n"
       "    └── 0x00007fc24f07af08 [jdk.internal.loader.ClassLoaders$AppClassLoader] "
       "classes 13 ChunkSz 4096 BlockSz 3346 [count 1]\n"},
      {"type with spaces, loader on two rows",
       "0x0a  0x0000000000000000  0x0c1  5  10  20  my   custom  loader\n"
       "0x0a  0x0000000000000000  0x0c2  1  1  1  my custom loader\n",
       ".\n"
       "├── 0x0a [my custom loader] classes 6 ChunkSz 11 BlockSz 21 [count 2]\n"
       "└── 0x0a [my custom loader] classes 6 ChunkSz 11 BlockSz 21 [count 2]\n"},
      {"parent never on a row: placeholder unreachable", "0x0b  0x0dead  0x0c1  1  1  1  orphan\n", ".\n"},
      {"placeholder reachable from a root",
       "0x0b  0x0p  0x0c1  1  2  3  child\n"
       "0x0p  0x0000000000000000  0x0c2  4  5  6  parent\n",
       ".\n"
       "└── 0x0p [parent] classes 4 ChunkSz 5 BlockSz 6 [count 1]\n"
       "    └── 0x0b [child] classes 1 ChunkSz 2 BlockSz 3 [count 1]\n"},
      {"short rows and a row that is its own parent",
       "0x0a  0x0000000000000000  0x0c1  1  1\n"
       "0x0s  0x0s  0x0c3  1  1  1  self\n",
       ".\n"},
      {"unparsable number counts nothing", "0x0a  0x0000000000000000  0x0c1  x  7  y  t\n",
       ".\n└── 0x0a [t] classes 0 ChunkSz 7 BlockSz 0 [count 1]\n"},
      {"sums beyond the 64-bit range saturate",
       "0x0a  0x0000000000000000  0x0c1  9223372036854775807  -9223372036854775807  1  t\n"
       "0x0a  0x0000000000000000  0x0c2  9223372036854775807  -9223372036854775807  1  t\n",
       ".\n"
       "├── 0x0a [t] classes 9223372036854775807 ChunkSz -9223372036854775808 BlockSz 2 [count 2]\n"
       "└── 0x0a [t] classes 9223372036854775807 ChunkSz -9223372036854775808 BlockSz 2 [count 2]\n"},
      {"damaged: a cycle below a root stays finite",
       "0x0r  0x0000000000000000  0x0c0  1  1  1  root\n"
       "0x0a  0x0b  0x0c1  1  1  1  a\n"
       "0x0b  0x0a  0x0c2  1  1  1  b\n"
       "0x0a  0x0r  0x0c3  1  1  1  a\n",
       ".\n"
       "└── 0x0r [root] classes 1 ChunkSz 1 BlockSz 1 [count 1]\n"
       "    └── 0x0a [a] classes 2 ChunkSz 2 BlockSz 2 [count 2]\n"
       "        └── 0x0b [b] classes 1 ChunkSz 1 BlockSz 1 [count 1]\n"
       "            └── 0x0a [a] classes 2 ChunkSz 2 BlockSz 2 [count 2]\n"},
  };
  for (const Case& c : kCases) EXPECT_EQ(BuildClassLoaderTree(c.stats), c.tree) << c.name;
}

}  // namespace
}  // namespace gleaner::collectors
