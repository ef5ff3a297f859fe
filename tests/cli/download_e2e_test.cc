// The download command end to end: the built program against the sample runtime (a real JVM and
// the real JDK tools), checked through the zip it makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ReadFile;

struct Outcome {
  int exit_code = -1;
  std::string err;  // the log
};

Outcome run(std::vector<std::string> argv) {
  auto r = testing::RealParts().runner->Run(argv, {});
  if (!r.ok()) return {-1, r.status().message()};
  return {r->exit_code, r->err};
}

// Runs `gleaner --script download` with `args` under a umask that takes nothing away, so that
// the modes of what it writes are its own.
Outcome gleaner(std::vector<std::string> args) {
  args.insert(args.begin(),
              {"sh", "-c", "umask 0 && exec \"$0\" \"$@\"", GLEANER_BINARY, "--script", "download"});
  return run(args);
}

// The permission bits of `p` itself.
unsigned modeOf(const fs::path& p) { return static_cast<unsigned>(fs::symlink_status(p).permissions()); }

// The names in `dir` that match `pattern` (a regular expression on the whole name).
std::vector<std::string> namesIn(const fs::path& dir, const std::string& pattern) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (std::regex_match(e.path().filename().string(), std::regex(pattern)))
      names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> zipEntries(const fs::path& zip) {
  auto r = testing::RealParts().runner->Run({"unzip", "-Z1", zip.string()}, {});
  if (!r.ok()) return {};
  std::vector<std::string> names;
  for (std::string_view line : strings::Lines(r->out)) {
    if (!line.empty()) names.emplace_back(line);
  }
  return names;
}

bool zipIsValid(const fs::path& zip) {
  auto r = testing::RealParts().runner->Run({"unzip", "-t", zip.string()}, {});
  return r.ok() && r->Succeeded() && strings::Contains(r->out, "No errors detected");
}

std::string zipEntry(const fs::path& zip, const std::string& name) {
  auto r = testing::RealParts().runner->Run({"unzip", "-p", zip.string(), name}, {});
  return r.ok() ? r->out : "";
}

std::string incompressible(size_t n) {
  std::mt19937 gen(11);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    testing::BuildSampleHome(home());
    // A fresh log that does not compress makes the zip larger than one chunk of 1 MB.
    std::ofstream(home() / "logs/noise.log", std::ios::binary) << incompressible(1536 * 1024);
    rt_ = new testing::SampleRuntime(home(), {"-Ddb.password=hunter2", "-Dapp.pass=hunter two",
                                              "-Ddb.url=jdbc:postgresql://u:hunter3@db.invalid/x"});
    started_ = rt_->Start();
  }
  static void TearDownTestSuite() {
    delete rt_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(started_) << rt_->error(); }

  static fs::path home() { return dir_->path() / "home"; }
  // A new, empty base working folder.
  static fs::path NewWorkdir(const std::string& name) {
    fs::path p = dir_->path() / name;
    fs::create_directories(p);
    return p;
  }

  static testing::TempDir* dir_;
  static testing::SampleRuntime* rt_;
  static bool started_;
};

testing::TempDir* DownloadTest::dir_ = nullptr;
testing::SampleRuntime* DownloadTest::rt_ = nullptr;
bool DownloadTest::started_ = false;

TEST_F(DownloadTest, EverythingIntoAZipCutIntoChunks) {
  const fs::path w = NewWorkdir("all");
  const std::string pid = std::to_string(rt_->pid());
  Outcome o = gleaner({"-p", pid, "-w", w.string(), "--split", "1MB"});
  ASSERT_EQ(o.exit_code, 0) << o.err;

  // The chunks join into the zip; the whole zip is gone.
  std::vector<std::string> chunks = namesIn(w, "dump_\\d{8}T\\d{6}_pid" + pid + "\\.zip_chunk\\d{3}");
  ASSERT_GE(chunks.size(), 2u) << o.err;
  EXPECT_TRUE(namesIn(w, ".*\\.zip").empty());
  EXPECT_TRUE(namesIn(w, "dump_.*_pid" + pid).empty()) << "the work folder is removed";
  const std::string name = chunks[0].substr(0, chunks[0].size() - std::string(".zip_chunk000").size());
  const fs::path zip = w / "joined.zip";
  {
    std::ofstream out(zip, std::ios::binary);
    for (const std::string& c : chunks) out << ReadFile(w / c);
  }
  for (size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(fs::file_size(w / chunks[i]), 1048576u);
  for (const std::string& c : chunks) EXPECT_EQ(modeOf(w / c), 0600u) << c;
  ASSERT_TRUE(zipIsValid(zip));

  std::vector<std::string> entries = zipEntries(zip);
  auto has = [&](const std::string& rel) {
    return std::find(entries.begin(), entries.end(), name + "/" + rel) != entries.end();
  };
  const std::string expected[] = {"java_features_" + pid + ".txt",
                                  "threaddump_" + pid + ".txt",
                                  "heapdump_" + pid + ".hprof",
                                  "properties_heap_info_" + pid + ".txt",
                                  "jcmd_gc_class_histogram_" + pid + ".txt",
                                  "jcmd_vm_classloader_stats_" + pid + ".txt",
                                  "jcmd_vm_classloader_stats_tree_" + pid + ".txt",
                                  "properties_jvm_" + pid + ".txt",
                                  "properties_perfcounter_" + pid + ".txt",
                                  "properties_os_env_" + pid + ".txt",
                                  "apps/orders-api-anchor.txt",
                                  "apps/billing-app/classes/flows.xml",
                                  "domains/default/vorn-domain.xml",
                                  "policies/rate-limit/policy.yaml",
                                  "conf/wrapper.conf",
                                  ".vorn/vorn-cluster.properties",
                                  ".vorn/objectstore/state.dat",
                                  "vorn-cluster.properties",
                                  "server-plugins/vorn-agent-plugin/lib/vorn-agent-api-2.4.5.jar",
                                  "nm/nm.properties",
                                  "logs/vorn.log",
                                  "logs/vorn.log.2",
                                  "logs/noise.log",
                                  "logs/apps/orders-api.log",
                                  "listing_" + pid + ".txt",
                                  "tree_" + pid + ".txt",
                                  "diskusage_" + pid + ".txt",
                                  "network_" + pid + "_connections.txt",
                                  "network_" + pid + "_interfaces.txt",
                                  "lsof_" + pid + ".txt",
                                  "ulimit_" + pid + ".txt",
                                  "proc_" + pid + "/status_" + pid + ".txt",
                                  "os_" + pid + ".txt",
                                  "vorn_process_" + pid + ".txt",
                                  "options.txt"};
  for (const std::string& rel : expected) EXPECT_TRUE(has(rel)) << rel;
  // Older than the default 7 days; and what the JVM does not offer.
  for (const std::string& rel : {"logs/archive/vorn-2025-01-01.log"s, "jcmd_gc_class_stats_" + pid + ".txt",
                                 "vm_native_memory_" + pid + ".txt"}) {
    EXPECT_FALSE(has(rel)) << rel;
  }

  std::string record = zipEntry(zip, name + "/options.txt");
  EXPECT_TRUE(strings::StartsWith(record, "GLEANER v2.7.0\n\nOPTIONS EXTRACTED:\n\nGetAvailableFeatures\n"))
      << record;
  EXPECT_TRUE(strings::EndsWith(record, "\nSaveVornProcess\nOSInfo")) << record;
  EXPECT_EQ(strings::Split(record, "\nSlashProcInfo").size(), 2u) << "listed once";
  EXPECT_TRUE(
      strings::Contains(zipEntry(zip, name + "/properties_jvm_" + pid + ".txt"), "db.password=********"));
  EXPECT_FALSE(strings::Contains(zipEntry(zip, name + "/properties_perfcounter_" + pid + ".txt"), "hunter2"));
  // No secret of the command line in any text the tool wrote (the heap dump holds the JVM's memory).
  std::string texts = zipEntry(zip, "*.txt");
  EXPECT_TRUE(strings::Contains(texts, "jdbc:postgresql://u:********@db.invalid/x")) << texts;
  EXPECT_FALSE(strings::Contains(texts, "hunter")) << texts;
  EXPECT_TRUE(
      strings::Contains(zipEntry(zip, name + "/threaddump_" + pid + ".txt"), "[VornRuntime].scheduler"));
  std::string tree = zipEntry(zip, name + "/jcmd_vm_classloader_stats_tree_" + pid + ".txt");
  EXPECT_TRUE(strings::StartsWith(tree, ".\n")) << tree;
  EXPECT_TRUE(strings::Contains(tree, "[<boot class loader>]")) << tree;
  EXPECT_TRUE(strings::Contains(tree, "$AppClassLoader]")) << tree;

  // GC.class_stats is gone from JDK 17: the log shows jcmd's own answer.
  EXPECT_TRUE(strings::Contains(o.err, "JcmdGCClassStats error: Error on ")) << o.err;
  EXPECT_TRUE(strings::Contains(o.err, "java.lang.IllegalArgumentException: Unknown diagnostic command"))
      << o.err;
  EXPECT_TRUE(strings::Contains(
      o.err, "collector JVMNativeMemory skipped. memory tracking is not enabled for pid " + pid))
      << o.err;
  EXPECT_TRUE(strings::Contains(o.err, "No options specified. Will extract all the possible information"));
  EXPECT_TRUE(strings::Contains(
      o.err, "Find the downloaded information in the ZIP " + (w / name).string() + ".zip in chunks : ["))
      << o.err;
}

TEST_F(DownloadTest, CompressOffLeavesTheFolder) {
  const fs::path w = NewWorkdir("nocompress");
  const std::string pid = std::to_string(rt_->pid());
  Outcome o =
      gleaner({"-p", pid, "-w", w.string(), "--compress=false", "-o", "threaddump,conf", "-e", "conf"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  std::vector<std::string> folders = namesIn(w, "dump_\\d{8}T\\d{6}_pid" + pid);
  ASSERT_EQ(folders.size(), 1u) << o.err;
  EXPECT_TRUE(namesIn(w, ".*\\.zip.*").empty());
  const fs::path work = w / folders[0];
  EXPECT_TRUE(strings::Contains(ReadFile(work / ("threaddump_" + pid + ".txt")), "[VornRuntime].scheduler"));
  EXPECT_FALSE(fs::exists(work / "conf")) << "excluded";
  EXPECT_EQ(ReadFile(work / "options.txt"),
            "GLEANER v2.7.0\n\nOPTIONS "
            "EXTRACTED:\n\nGetAvailableFeatures\nTakeThreadDump\nSaveVornProcess\nOSInfo");
  EXPECT_TRUE(strings::Contains(o.err, "Some options will be excluded"));
  EXPECT_TRUE(strings::Contains(o.err, "Find the downloaded information in the folder " + folders[0]))
      << o.err;
  // The bundle is private: the folder and everything in it.
  EXPECT_EQ(modeOf(work), 0700u);
  for (const auto& e : fs::recursive_directory_iterator(work)) {
    EXPECT_EQ(modeOf(e.path()) & 077, 0u) << e.path();
  }
}

TEST_F(DownloadTest, HomeOnlyRunsTheOptionsThatNeedNoRuntime) {
  const fs::path w = NewWorkdir("homeonly");
  Outcome o = gleaner({"--vornhome", home().string(), "-w", w.string(), "--split", "1KB", "-e", "logs"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  std::vector<std::string> zips = namesIn(w, "dump_\\d{8}T\\d{6}_pid0\\.zip");
  ASSERT_EQ(zips.size(), 1u) << o.err;
  EXPECT_TRUE(namesIn(w, ".*_chunk.*").empty()) << "never split";
  ASSERT_TRUE(zipIsValid(w / zips[0]));
  std::vector<std::string> entries = zipEntries(w / zips[0]);
  const std::string name = zips[0].substr(0, zips[0].size() - 4);
  auto has = [&](const std::string& rel) {
    return std::find(entries.begin(), entries.end(), name + "/" + rel) != entries.end();
  };
  EXPECT_TRUE(has("logs/vorn.log")) << "--exclude does not apply without a pid";
  EXPECT_TRUE(has("apps/orders-api-anchor.txt"));
  EXPECT_TRUE(has("listing_0.txt"));
  EXPECT_TRUE(has("vorn_process_0.txt"));
  for (const char* absent : {"threaddump_0.txt", "heapdump_0.hprof", "java_features_0.txt",
                             "properties_os_env_0.txt", "lsof_0.txt"}) {
    EXPECT_FALSE(has(absent)) << absent;
  }
  std::string record = zipEntry(w / zips[0], name + "/options.txt");
  EXPECT_FALSE(strings::Contains(record, "GetAvailableFeatures")) << record;
  EXPECT_TRUE(
      strings::Contains(o.err, "Find the downloaded information in the ZIP " + (w / zips[0]).string()));
  EXPECT_EQ(modeOf(w / zips[0]), 0600u);
}

TEST_F(DownloadTest, BadInput) {
  const fs::path w = NewWorkdir("bad");
  const std::string pid = std::to_string(rt_->pid());
  const std::string unknown =
      "Download option < logs> unrecognized. Available options: heapdump, threaddump, ";

  Outcome none = gleaner({"-w", w.string()});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_TRUE(strings::Contains(none.err, "Please specify a PID or explicit Vorn home")) << none.err;

  Outcome running = gleaner({"-p", pid, "-w", w.string(), "-o", "conf, logs"});
  EXPECT_EQ(running.exit_code, 1);
  EXPECT_TRUE(strings::Contains(running.err, unknown)) << running.err;

  Outcome excluded = gleaner({"-p", pid, "-w", w.string(), "-o", "conf", "-e", "bogus"});
  EXPECT_EQ(excluded.exit_code, 1);
  EXPECT_TRUE(
      strings::Contains(excluded.err, "Error in exclude option, Download option <bogus> unrecognized."))
      << excluded.err;
  EXPECT_TRUE(fs::is_empty(w)) << "nothing is made before the options are known";

  Outcome missing = gleaner({"-p", pid, "-w", (w / "missing").string(), "-o", "conf"});
  EXPECT_EQ(missing.exit_code, 0);
  EXPECT_TRUE(
      strings::Contains(missing.err, "Base working folder " + (w / "missing").string() + " doesn't exist"))
      << missing.err;

  // Without a pid an unknown option is an error, and the always-run collectors still run.
  Outcome home_only = gleaner({"--vornhome", home().string(), "-w", w.string(), "-o", "conf, logs"});
  EXPECT_EQ(home_only.exit_code, 0);
  EXPECT_TRUE(strings::Contains(home_only.err, unknown)) << home_only.err;
  std::vector<std::string> zips = namesIn(w, "dump_.*_pid0\\.zip");
  ASSERT_EQ(zips.size(), 1u);
  const std::string name = zips[0].substr(0, zips[0].size() - 4);
  EXPECT_EQ(zipEntry(w / zips[0], name + "/options.txt"),
            "GLEANER v2.7.0\n\nOPTIONS EXTRACTED:\n\nSaveVornProcess\nOSInfo");
}

// Waits, up to `limit`, until `done` holds.
template <typename Fn>
bool waitFor(Fn done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The runtime ends while the run attaches to it: its JVM collectors fail with the JDK tool's own
// message, the rest of the run goes on and the zip is made.
TEST(DownloadFaultTest, RuntimeThatDiesDuringTheRun) {
  testing::TempDir dir;
  testing::BuildSampleHome(dir.path() / "home");
  testing::SampleRuntime rt(dir.path() / "home");
  ASSERT_TRUE(rt.Start()) << rt.error();
  // A JDK whose jstack tells the test to end the runtime, then waits until it is gone.
  const fs::path real_bin = fs::path(testing::SampleRuntime::JavaPath()).parent_path();
  const fs::path jdk = dir.path() / "jdk";
  const fs::path marker = dir.path() / "jstack-called";
  fs::create_directories(jdk / "bin");
  fs::create_symlink(real_bin / "jcmd", jdk / "bin/jcmd");
  dir.Write("jdk/bin/jstack",
            "#!/bin/sh\n: > '" + marker.string() + "'\n" +
                "i=0\nwhile [ -e /proc/$2 ] && [ $i -lt 300 ]; do sleep 0.05; i=$((i+1)); done\n" + "exec '" +
                (real_bin / "jstack").string() + "' \"$@\"\n");
  fs::permissions(jdk / "bin/jstack", fs::perms::owner_all);
  const fs::path w = dir.path() / "work";
  fs::create_directories(w);
  const std::string pid = std::to_string(rt.pid());

  Outcome o;
  std::thread download([&] {
    o = gleaner({"-p", pid, "-w", w.string(), "--jdkhome", jdk.string(), "-o", "threaddump,memory,conf"});
  });
  bool called = waitFor([&] { return fs::exists(marker); }, std::chrono::seconds(120));
  rt.Stop();
  download.join();
  ASSERT_TRUE(called) << o.err;

  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_TRUE(strings::Contains(o.err, "TakeThreadDump error: Error on " + (jdk / "bin/jstack").string()))
      << o.err;
  EXPECT_TRUE(strings::Contains(o.err, pid + ": No such process")) << o.err;
  EXPECT_TRUE(strings::Contains(o.err, "JVMMemoryUsage error: Error on ")) << o.err;
  EXPECT_TRUE(strings::Contains(o.err, "java.io.IOException: No such process")) << o.err;
  std::vector<std::string> zips = namesIn(w, "dump_.*_pid" + pid + "\\.zip");
  ASSERT_EQ(zips.size(), 1u) << o.err;
  ASSERT_TRUE(zipIsValid(w / zips[0]));
  const std::string name = zips[0].substr(0, zips[0].size() - 4);
  std::vector<std::string> entries = zipEntries(w / zips[0]);
  for (const std::string& rel : {"java_features_" + pid + ".txt", "conf/wrapper.conf"s, "os_" + pid + ".txt",
                                 "vorn_process_" + pid + ".txt", "options.txt"s}) {
    EXPECT_NE(std::find(entries.begin(), entries.end(), name + "/" + rel), entries.end()) << rel;
  }
}

// A disk that fills up while zipping: a clear error, and the work folder with everything collected
// stays. The work folder lies on a small file system of its own (a private mount namespace).
TEST(DownloadFaultTest, FullDiskWhileZippingKeepsTheFolder) {
  testing::TempDir dir;
  testing::BuildSampleHome(dir.path() / "home");
  std::ofstream(dir.path() / "home/logs/noise.log", std::ios::binary) << incompressible(1536 * 1024);
  const fs::path w = dir.path() / "small";
  fs::create_directories(w);
  // Room for the copied logs (about 3.9 MiB) but not for their zip as well.
  const std::string script =
      "mount -t tmpfs -o size=4500k tmpfs '" + w.string() + "' || exit 77\n'" + GLEANER_BINARY +
      "' --script download --vornhome '" + (dir.path() / "home").string() + "' -w '" + w.string() +
      "' -o logs\necho \"exit=$?\"\ncd '" + w.string() + "' && find . -type f | sort\n";
  auto r = testing::RealParts().runner->Run({"unshare", "-m", "sh", "-c", script}, {});
  ASSERT_TRUE(r.ok()) << r.status().message();
  if (r->exit_code == 77 || r->exit_code == 1) GTEST_SKIP() << "no private mount here: " << r->err;
  EXPECT_TRUE(strings::Contains(r->out, "exit=1\n")) << r->out << r->err;
  EXPECT_TRUE(strings::Contains(r->err, "can't create zip ")) << r->err;
  EXPECT_TRUE(strings::Contains(r->err, "No space left on device")) << r->err;
  EXPECT_TRUE(strings::Contains(r->err, "_pid0 is kept)")) << r->err;
  EXPECT_FALSE(strings::Contains(r->err, "Find the downloaded information")) << r->err;
  // Everything collected is still there, and no broken archive is left.
  EXPECT_TRUE(std::regex_search(r->out, std::regex("\\./dump_\\d{8}T\\d{6}_pid0/logs/noise\\.log\\n")))
      << r->out;
  EXPECT_TRUE(strings::Contains(r->out, "_pid0/logs/vorn.log.2\n")) << r->out;
  EXPECT_TRUE(strings::Contains(r->out, "_pid0/options.txt\n")) << r->out;
  EXPECT_FALSE(strings::Contains(r->out, ".zip")) << r->out;
}

// A home whose files are links to a file outside it: the bundle holds no byte of the target, and
// its listing shows each link with its target.
TEST(DownloadHostileHomeTest, NoByteFromOutsideTheHomeReachesTheZip) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  testing::BuildSampleHome(home);
  const fs::path secret = dir.Write("outside/secret", "TOP-SECRET-BYTES");
  fs::create_symlink(secret, home / "conf/x");
  fs::create_symlink(secret, home / "logs/y.log");
  fs::create_directory_symlink(secret.parent_path(), home / "conf/dir");
  const fs::path w = dir.path() / "work";
  fs::create_directories(w);
  Outcome o = gleaner({"--vornhome", home.string(), "-w", w.string(), "-o", "conf,logs,diskusage"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  std::vector<std::string> zips = namesIn(w, "dump_\\d{8}T\\d{6}_pid0\\.zip");
  ASSERT_EQ(zips.size(), 1u) << o.err;
  const std::string name = zips[0].substr(0, zips[0].size() - 4);
  ASSERT_TRUE(zipIsValid(w / zips[0]));
  for (const std::string& entry : zipEntries(w / zips[0])) {
    EXPECT_FALSE(strings::Contains(zipEntry(w / zips[0], entry), "TOP-SECRET")) << entry;
  }
  EXPECT_TRUE(strings::Contains(zipEntry(w / zips[0], name + "/listing_0.txt"),
                                (home / "conf/x").string() + " -> " + secret.string() + "\n"));
  EXPECT_TRUE(strings::Contains(
      o.err, (home / "logs/y.log").string() + " is a link to " + secret.string() + ", not copied"))
      << o.err;
}

}  // namespace
}  // namespace gleaner::cli
