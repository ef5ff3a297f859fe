// The download command end to end: the built program against the sample runtime (a real JVM and
// the real JDK tools), checked through the zip it makes; sealed bundles opened with openssl.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "base/strings.h"
#include "collectors/jvm.h"
#include "platform/subprocess.h"
#include "seal/seal_test_support.h"
#include "testing/pty_session.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using seal::testing::Certificates;
using testing::ReadFile;

struct Outcome {
  int exit_code = -1;
  std::string err;  // the log
  std::string out;  // standard output
};

Outcome run(std::vector<std::string> argv) {
  platform::RunOptions options;
  options.timeout = std::chrono::minutes(10);  // a run that hangs fails the test instead
  auto r = testing::RealParts().runner->Run(argv, options);
  if (!r.ok()) return {-1, r.status().message(), ""};
  return {r->exit_code, r->err, r->out};
}

// Runs the built program with `args` as they are (no --script, no command added), with `env`
// ("NAME=value") added to its environment.
Outcome program(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {"env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(GLEANER_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

// Runs `gleaner --script download` with `args` under a umask that takes nothing away, so that
// the modes of what it writes are its own, with `env` ("NAME=value") added to the environment.
Outcome gleaner(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  args.insert(args.begin(),
              {"sh", "-c", "umask 0 && exec \"$0\" \"$@\"", GLEANER_BINARY, "--script", "download"});
  args.insert(args.begin(), env.begin(), env.end());
  args.insert(args.begin(), "env");
  return run(args);
}

// The collectors of a manifest by name, and their names in run order.
struct ManifestEntries {
  std::map<std::string, nlohmann::json> by_name;
  std::vector<std::string> names;
};
ManifestEntries entriesOf(const nlohmann::json& manifest) {
  ManifestEntries e;
  for (const auto& c : manifest["collectors"]) {
    e.names.push_back(c["name"]);
    e.by_name[c["name"]] = c;
  }
  return e;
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

// The certificate's SHA-256 as openssl shows it, without colons, in lower case.
std::string fingerprint(const std::string& cert) {
  std::string out =
      seal::testing::Output({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert});
  out = out.substr(out.find('=') + 1);
  std::string hex;
  for (char c : out) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
  }
  return hex;
}

// Writes an RSA certificate whose validity ended yesterday to `path`.
bool writeExpiredCertificate(const fs::path& path) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  bool ok = key != nullptr && cert != nullptr && X509_set_version(cert, 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert), 7) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -2 * 86400) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), -86400) != nullptr && X509_set_pubkey(cert, key) == 1;
  X509_NAME* name = X509_get_subject_name(cert);
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("expired"),
                                  -1, -1, 0) == 1 &&
       X509_set_issuer_name(cert, name) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
  if (ok) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ok = f != nullptr && PEM_write_X509(f, cert) == 1;
    if (f != nullptr) std::fclose(f);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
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
                                  "options.txt",
                                  "manifest.json"};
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

  // The manifest: the run, the runtime, and each collector in the order of the run record.
  auto m = nlohmann::json::parse(zipEntry(zip, name + "/manifest.json"));
  EXPECT_EQ(m["format"], 1);
  EXPECT_EQ(m["tool"], "gleaner");
  EXPECT_EQ(m["version"], "2.7.0");
  EXPECT_EQ(m["command_line"], nlohmann::json({GLEANER_BINARY, "--script", "download", "-p", pid, "-w",
                                               w.string(), "--split", "1MB"}));
  const std::regex utc_millis("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z");
  EXPECT_TRUE(std::regex_match(m["started"].get<std::string>(), utc_millis)) << m["started"];
  EXPECT_TRUE(std::regex_match(m["ended"].get<std::string>(), utc_millis)) << m["ended"];
  EXPECT_LE(m["started"].get<std::string>(), m["ended"].get<std::string>());
  EXPECT_EQ(m["interrupted"], false);
  EXPECT_EQ(m["runtime"]["pid"], rt_->pid());
  EXPECT_EQ(m["runtime"]["home"], home().string());
  EXPECT_TRUE(strings::StartsWith(m["runtime"]["java_version"].get<std::string>(), "17")) << m["runtime"];
  EXPECT_FALSE(m["runtime"]["version"].get<std::string>().empty()) << m["runtime"];
  EXPECT_EQ(m["notices"], nlohmann::json({std::string(collectors::kHeapDumpNotice)}));
  EXPECT_EQ(strings::Split(o.err, std::string(collectors::kHeapDumpNotice)).size(), 2u) << "warned once";
  ManifestEntries ran = entriesOf(m);
  std::vector<std::string> listed = strings::Split(record, "\n");
  listed.erase(listed.begin(), listed.begin() + 4);
  EXPECT_EQ(ran.names, listed);
  for (const auto& [collector, e] : ran.by_name) {
    const std::string outcome = e["outcome"];
    EXPECT_TRUE(outcome == "done" || outcome == "error" || outcome == "skipped" || outcome == "not supported")
        << collector << ": " << outcome;
    EXPECT_EQ(e["error"].get<std::string>().empty(), outcome == "done") << collector;
    EXPECT_TRUE(std::regex_match(e["started"].get<std::string>(), utc_millis)) << collector;
    EXPECT_GE(e["duration_ms"].get<int64_t>(), 0) << collector;
    for (const auto& written : e["written"]) {
      const std::string entry = written["name"];
      EXPECT_TRUE(written["type"] == "file" || written["type"] == "folder") << collector << " " << entry;
      if (written["type"] == "file") {
        EXPECT_EQ(written["bytes"], zipEntry(zip, name + "/" + entry).size()) << collector << " " << entry;
      }
    }
  }
  EXPECT_EQ(ran.by_name["JcmdGCClassStats"]["outcome"], "skipped");
  EXPECT_EQ(ran.by_name["JVMNativeMemory"]["outcome"], "skipped");
  EXPECT_EQ(ran.by_name["TakeThreadDump"]["outcome"], "done");
  std::vector<std::string> dump_files;
  for (const auto& written : ran.by_name["TakeThreadDump"]["written"]) dump_files.push_back(written["name"]);
  EXPECT_EQ(dump_files, (std::vector<std::string>{"locks_" + pid + ".txt", "threaddump_" + pid + ".txt"}));
  EXPECT_EQ(ran.by_name["TakeHeapDump"]["written"][0]["name"], "heapdump_" + pid + ".hprof");
  EXPECT_EQ(ran.by_name["ExtractLogsFolder"]["written"][0]["type"], "folder");
  EXPECT_GT(ran.by_name["ExtractLogsFolder"]["written"][0]["bytes"].get<uint64_t>(), 1536u * 1024);

  // GC.class_stats is gone from JDK 17: not among the commands the JVM lists, so not asked for.
  EXPECT_TRUE(
      strings::Contains(o.err, "collector JcmdGCClassStats skipped. the JVM does not offer GC.class_stats"))
      << o.err;
  EXPECT_FALSE(strings::Contains(o.err, "JcmdGCClassStats error")) << o.err;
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
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(
      strings::Contains(missing.err, "Base working folder " + (w / "missing").string() + " doesn't exist"))
      << missing.err;

  // Without a pid an unknown option is refused the same way.
  Outcome home_only = gleaner({"--vornhome", home().string(), "-w", w.string(), "-o", "conf, logs"});
  EXPECT_EQ(home_only.exit_code, 1);
  EXPECT_TRUE(strings::Contains(home_only.err, unknown)) << home_only.err;
  EXPECT_TRUE(fs::is_empty(w)) << "nothing is made before the options are known";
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

// Whether process `pid` runs (a zombie that waits for its parent does not).
bool running(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(") ");
  return close != std::string::npos && stat.substr(close + 2, 1) != "Z";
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

// A disk too full for the zip: a clear error before zipping, and the work folder with everything
// collected stays. The work folder lies on a small file system of its own (a private mount namespace).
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
  // The zip is not even started: the free space does not hold what it may need.
  EXPECT_TRUE(strings::Contains(r->err, "Not enough free space to zip ")) << r->err;
  EXPECT_TRUE(strings::Contains(r->err, "keep the folder as it is (--compress=false)")) << r->err;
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

// A stopped JVM (its attach mechanism never answers) with short bounds: the first JDK tool is killed
// at its bound and the other JDK collectors are skipped at once with that reason, the other
// collectors run, the zip is made, and the runtime goes on afterwards.
TEST(DownloadBoundTest, StoppedRuntimeTimesOutAndTheRunGoesOn) {
  testing::TempDir dir;
  testing::BuildSampleHome(dir.path() / "home");
  testing::SampleRuntime rt(dir.path() / "home");
  ASSERT_TRUE(rt.Start()) << rt.error();
  const fs::path w = dir.path() / "work";
  fs::create_directories(w);
  const std::string pid = std::to_string(rt.pid());
  ASSERT_EQ(::kill(rt.pid(), SIGSTOP), 0);
  Outcome o =
      gleaner({"-p", pid, "-w", w.string(), "-o", "threaddump,memory,cpu"}, {"GLEANER_JDK_TOOL_TIMEOUT=2"});
  ASSERT_EQ(::kill(rt.pid(), SIGCONT), 0);
  ASSERT_EQ(o.exit_code, 0) << o.err;

  std::vector<std::string> zips = namesIn(w, "dump_.*_pid" + pid + "\\.zip");
  ASSERT_EQ(zips.size(), 1u) << o.err;
  ASSERT_TRUE(zipIsValid(w / zips[0]));
  const std::string name = zips[0].substr(0, zips[0].size() - 4);
  ManifestEntries ran = entriesOf(nlohmann::json::parse(zipEntry(w / zips[0], name + "/manifest.json")));
  for (const char* jdk : {"GetAvailableFeatures", "TakeThreadDump", "JVMMemoryUsage", "JVMNativeMemory",
                          "JcmdGCClassStats", "JcmdGCClassHistogram", "JcmdVMClassloaderStats", "CPUInfo"}) {
    const auto& e = ran.by_name[jdk];
    const bool first = std::string(jdk) == "GetAvailableFeatures";
    EXPECT_EQ(e["outcome"], first ? "timed out" : "skipped") << jdk << ": " << e.dump();
    EXPECT_TRUE(
        strings::Contains(e["error"].get<std::string>(),
                          " did not end within 2 s and was killed (GLEANER_JDK_TOOL_TIMEOUT sets this "
                          "bound in seconds, 0 for none)"))
        << jdk << ": " << e["error"];
    if (!first) {
      EXPECT_TRUE(strings::Contains(e["error"].get<std::string>(),
                                    "the JVM did not answer GetAvailableFeatures: Error on "))
          << jdk << ": " << e["error"];
    }
  }
  for (const char* other : {"SaveVornProcess", "OSInfo"})
    EXPECT_EQ(ran.by_name[other]["outcome"], "done") << other;
  EXPECT_TRUE(strings::Contains(o.err, "GetAvailableFeatures error: Error on ")) << o.err;

  // The runtime answers again once it runs.
  const std::string jcmd = (fs::path(testing::SampleRuntime::JavaPath()).parent_path() / "jcmd").string();
  Outcome after = run({jcmd, pid, "VM.uptime"});
  EXPECT_EQ(after.exit_code, 0) << after.err;
}

// Ctrl-C while a JDK tool hangs: the tool is killed, no further collector starts, what was
// collected is zipped with a manifest that says so, and the tool ends with status 130.
TEST_F(DownloadTest, CtrlCPackagesWhatWasCollected) {
  const fs::path w = NewWorkdir("interrupted");
  const fs::path jdk = dir_->path() / "hanging-jdk";
  const fs::path marker = dir_->path() / "jstack-hangs";
  const fs::path real_bin = fs::path(testing::SampleRuntime::JavaPath()).parent_path();
  fs::create_directories(jdk / "bin");
  fs::create_symlink(real_bin / "jcmd", jdk / "bin/jcmd");
  dir_->Write("hanging-jdk/bin/jstack", "#!/bin/sh\n: > '" + marker.string() + "'\nexec sleep 300\n");
  fs::permissions(jdk / "bin/jstack", fs::perms::owner_all);
  const std::string pid = std::to_string(rt_->pid());

  testing::PtySession session;
  ASSERT_TRUE(session.Start({GLEANER_BINARY, "--script", "download", "-p", pid, "-w", w.string(), "--jdkhome",
                             jdk.string(), "-o", "conf,threaddump,logs"}));
  ASSERT_TRUE(waitFor([&] { return fs::exists(marker); }, std::chrono::seconds(120)))
      << session.PlainOutput();
  session.Send("\x03");
  std::optional<int> code = session.WaitExit();
  ASSERT_TRUE(code.has_value()) << session.PlainOutput();
  EXPECT_EQ(*code, 130) << session.PlainOutput();
  EXPECT_TRUE(session.WaitFor("The run was interrupted: packaging what was collected"))
      << session.PlainOutput();

  std::vector<std::string> zips = namesIn(w, "dump_.*_pid" + pid + "\\.zip");
  ASSERT_EQ(zips.size(), 1u) << session.PlainOutput();
  EXPECT_TRUE(namesIn(w, "dump_.*_pid" + pid).empty()) << "the work folder is packaged";
  const std::string name = zips[0].substr(0, zips[0].size() - 4);
  auto m = nlohmann::json::parse(zipEntry(w / zips[0], name + "/manifest.json"));
  EXPECT_EQ(m["interrupted"], true);
  ManifestEntries ran = entriesOf(m);
  EXPECT_EQ(ran.names,
            (std::vector<std::string>{"ExtractConfFolder", "GetAvailableFeatures", "TakeThreadDump",
                                      "ExtractLogsFolder", "SaveVornProcess", "OSInfo"}));
  EXPECT_EQ(ran.by_name["ExtractConfFolder"]["outcome"], "done");
  EXPECT_EQ(ran.by_name["TakeThreadDump"]["outcome"], "interrupted");
  EXPECT_TRUE(strings::Contains(ran.by_name["TakeThreadDump"]["error"].get<std::string>(),
                                "jstack was stopped: the run was interrupted"));
  EXPECT_EQ(ran.by_name["ExtractLogsFolder"]["outcome"], "interrupted");
  EXPECT_EQ(ran.by_name["ExtractLogsFolder"]["error"], "not started: the run was interrupted");
  std::vector<std::string> entries = zipEntries(w / zips[0]);
  EXPECT_NE(std::find(entries.begin(), entries.end(), name + "/conf/wrapper.conf"), entries.end());
  EXPECT_EQ(std::find(entries.begin(), entries.end(), name + "/logs/vorn.log"), entries.end());
}

// SIGTERM (`timeout`, systemd) and SIGHUP (a dropped ssh session) while the heap dump is written:
// jmap's process group is killed, the dump is removed, what was collected is zipped with a manifest
// that says so, and the tool ends with 128 + the signal. jmap is the JDK's, started by a wrapper
// that tells the test once the dump file exists and then keeps jmap's place until it is killed, so
// that the signal always lands while the tool waits for the dump.
TEST_F(DownloadTest, TerminationSignalsDuringAHeapDumpPackageWhatWasCollected) {
  const fs::path real_bin = fs::path(testing::SampleRuntime::JavaPath()).parent_path();
  const fs::path jdk = dir_->path() / "dumping-jdk";
  const fs::path marker = dir_->path() / "dump-started";
  fs::create_directories(jdk / "bin");
  fs::create_symlink(real_bin / "jcmd", jdk / "bin/jcmd");
  dir_->Write("dumping-jdk/bin/jmap",
              "#!/bin/sh\n"
              "for a in \"$@\"; do case \"$a\" in -dump:*file=*) dump=\"${a#*file=}\";; esac; done\n'" +
                  (real_bin / "jmap").string() +
                  "' \"$@\" &\n"
                  "i=0\nwhile [ ! -s \"$dump\" ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done\n"
                  "printf '%s\\n%s %s' \"$dump\" $$ $! > '" +
                  marker.string() + ".tmp' && mv '" + marker.string() + ".tmp' '" + marker.string() +
                  "'\nwait\nexec sleep 300\n");
  fs::permissions(jdk / "bin/jmap", fs::perms::owner_all);
  const std::string pid = std::to_string(rt_->pid());
  struct Case {
    int signal;
    int exit_code;
    const char* name;
  } cases[] = {{SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(marker);
    const fs::path w = NewWorkdir(std::string("signal-") + c.name);
    testing::PtySession session;
    ASSERT_TRUE(session.Start({GLEANER_BINARY, "--script", "download", "-p", pid, "-w", w.string(),
                               "--jdkhome", jdk.string(), "-o", "conf,heapdump,logs"}));
    ASSERT_TRUE(waitFor([&] { return fs::exists(marker); }, std::chrono::seconds(120)))
        << session.PlainOutput();
    // The dump's path, then the wrapper's and the real jmap's process ids.
    std::istringstream told(ReadFile(marker));
    std::string dump;
    pid_t wrapper = 0, jmap = 0;
    ASSERT_TRUE(std::getline(told, dump) && told >> wrapper >> jmap) << ReadFile(marker);
    ASSERT_EQ(::kill(session.pid(), c.signal), 0);
    std::optional<int> code = session.WaitExit();
    ASSERT_TRUE(code.has_value()) << session.PlainOutput();
    EXPECT_EQ(*code, c.exit_code) << session.PlainOutput();
    const std::string out = session.PlainOutput();
    EXPECT_TRUE(strings::Contains(out, std::string(c.name) + " received: stopping the running collector"))
        << out;
    EXPECT_TRUE(strings::Contains(
        out, std::string("The run was stopped by ") + c.name + ": packaging what was collected"))
        << out;
    EXPECT_FALSE(fs::exists(dump)) << "the partial heap dump is removed";

    std::vector<std::string> zips = namesIn(w, "dump_.*_pid" + pid + "\\.zip");
    ASSERT_EQ(zips.size(), 1u) << out;
    EXPECT_TRUE(namesIn(w, "dump_.*_pid" + pid).empty()) << "the work folder is packaged";
    const std::string name = zips[0].substr(0, zips[0].size() - 4);
    auto m = nlohmann::json::parse(zipEntry(w / zips[0], name + "/manifest.json"));
    EXPECT_EQ(m["interrupted"], true);
    ManifestEntries ran = entriesOf(m);
    EXPECT_EQ(ran.by_name["ExtractConfFolder"]["outcome"], "done");
    EXPECT_EQ(ran.by_name["TakeHeapDump"]["outcome"], "interrupted") << ran.by_name["TakeHeapDump"].dump();
    EXPECT_EQ(ran.by_name["ExtractLogsFolder"]["outcome"], "interrupted");
    for (const std::string& entry : zipEntries(w / zips[0])) {
      EXPECT_FALSE(strings::EndsWith(entry, ".hprof")) << entry;
    }
    // jmap's whole process group was killed: nothing of it goes on attached to the runtime.
    for (pid_t p : {wrapper, jmap}) {
      EXPECT_TRUE(waitFor([&] { return !running(p); }, std::chrono::seconds(30))) << p;
    }
  }
}

// Sealed for the certificates of --seal-to, or of the setting when no flag names one: only the
// sealed file is left, each recipient opens it into the zip, and the manifest names them.
TEST_F(DownloadTest, SealedBundleIsAllThatIsLeftAndEachRecipientOpensIt) {
  Certificates& c = Certificates::Get();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> recipients;  // certificate names
  } cases[] = {
      {"flags", {"--seal-to", c.Cert("rsa"), "--seal-to", c.Cert("ec")}, {}, {"rsa", "ec"}},
      {"setting", {}, {"GLEANER_SEAL_TO=" + c.Cert("ec") + ":" + c.Cert("rsa_plain")}, {"ec", "rsa_plain"}},
      {"flag over setting", {"--seal-to", c.Cert("rsa")}, {"GLEANER_SEAL_TO=/nonexistent.pem"}, {"rsa"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path w = NewWorkdir("sealed_" + std::to_string(&k - cases));
    std::vector<std::string> args = {"--vornhome", home().string(), "-w", w.string(), "-o", "conf,apps"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    Outcome o = gleaner(args, k.env);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    std::vector<std::string> names = namesIn(w, ".*");
    ASSERT_EQ(names.size(), 1u) << strings::Join(names, " ");
    ASSERT_TRUE(std::regex_match(names[0], std::regex("dump_\\d{8}T\\d{6}_pid0\\.zip\\.p7m"))) << names[0];
    const fs::path sealed = w / names[0];
    EXPECT_EQ(modeOf(sealed), 0600u);
    EXPECT_TRUE(
        strings::Contains(o.err, "Find the downloaded information in the sealed ZIP " + sealed.string()))
        << o.err;
    const std::string work_name = names[0].substr(0, names[0].size() - std::string(".zip.p7m").size());
    for (const std::string& who : k.recipients) {
      const fs::path opened = dir_->path() / (work_name + "_" + who + ".zip");
      std::string error;
      ASSERT_TRUE(seal::testing::OpensslDecrypt(sealed.string(), who, opened.string(), &error)) << error;
      ASSERT_TRUE(zipIsValid(opened));
      nlohmann::json manifest = nlohmann::json::parse(zipEntry(opened, work_name + "/manifest.json"));
      ASSERT_EQ(manifest["recipients"].size(), k.recipients.size()) << manifest.dump();
      for (size_t i = 0; i < k.recipients.size(); ++i) {
        EXPECT_EQ(manifest["recipients"][i]["subject"], "O=Gleaner Test,CN=" + k.recipients[i]);
        EXPECT_EQ(manifest["recipients"][i]["sha256"], fingerprint(c.Cert(k.recipients[i])));
      }
      EXPECT_EQ(manifest["format"], 1);
      fs::remove(opened);
      // inspect opens the sealed file itself with the recipient's key, in memory.
      const fs::path page = dir_->path() / (work_name + "_" + who + ".html");
      Outcome inspected = run({GLEANER_BINARY, "--script", "--json", "inspect", sealed.string(), "--key",
                               c.Key(who), "-o", page.string()});
      EXPECT_EQ(inspected.exit_code, 0) << inspected.err;
      nlohmann::json findings = nlohmann::json::parse(inspected.out, nullptr, false);
      ASSERT_TRUE(findings.is_object()) << inspected.out;
      EXPECT_EQ(findings["bundle"], sealed.string());
      EXPECT_GT(findings["entries"].get<int64_t>(), 3) << inspected.out;
      EXPECT_TRUE(fs::is_regular_file(page)) << who;
      fs::remove(page);
    }
    // A key that is no recipient's opens nothing.
    if (k.recipients.size() == 1) {
      Outcome refused = run({GLEANER_BINARY, "--script", "inspect", sealed.string(), "--key", c.Key("ec"),
                             "-o", (dir_->path() / "refused.html").string()});
      EXPECT_EQ(refused.exit_code, 1) << refused.err;
      EXPECT_TRUE(strings::Contains(refused.err, "none of the bundle's recipient infos")) << refused.err;
      EXPECT_FALSE(fs::exists(dir_->path() / "refused.html"));
    }
  }
}

// A certificate that cannot receive the bundle, and a run without a zip, are refused with the
// reason before anything is collected: no work folder is made.
TEST_F(DownloadTest, SealRefusedBeforeAnyWorkFolderIsMade) {
  Certificates& c = Certificates::Get();
  const fs::path expired = dir_->path() / "expired.pem";
  ASSERT_TRUE(writeExpiredCertificate(expired));
  const fs::path text = dir_->path() / "notes.pem";
  std::ofstream(text) << "not a certificate\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string error;
  } cases[] = {
      {"expired",
       {"--seal-to", expired.string()},
       {},
       "recipient certificate " + expired.string() + ": expired on "},
      {"signing only",
       {"--seal-to", c.Cert("rsa"), "--seal-to", c.Cert("rsa_signing")},
       {},
       "recipient certificate " + c.Cert("rsa_signing") + ": "},
      {"not a certificate", {"--seal-to", text.string()}, {}, ": not a certificate ("},
      {"expired in the setting", {}, {"GLEANER_SEAL_TO=" + expired.string()}, ": expired on "},
      {"empty flag", {"--seal-to", ""}, {}, "Can't seal the bundle: recipient certificate : "},
      {"no zip", {"--seal-to", c.Cert("rsa"), "--compress=false"}, {}, "Nothing to seal: --compress=false"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path w = NewWorkdir("refused_" + std::to_string(&k - cases));
    std::vector<std::string> args = {"--vornhome", home().string(), "-w", w.string(), "-o", "conf"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    Outcome o = gleaner(args, k.env);
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_TRUE(strings::Contains(o.err, k.error)) << o.err;
    EXPECT_TRUE(fs::is_empty(w)) << strings::Join(namesIn(w, ".*"), " ");
  }
}

// A running runtime's bundle is cut after sealing: the chunks of the sealed file join with cat
// into what openssl opens.
TEST_F(DownloadTest, ChunksOfASealedBundleJoinAndOpen) {
  const std::string pid = std::to_string(rt_->pid());
  const fs::path w = NewWorkdir("chunks");
  Outcome o = gleaner({"-p", pid, "-w", w.string(), "-o", "threaddump,conf", "--split", "4KB", "--seal-to",
                       Certificates::Get().Cert("rsa")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  std::vector<std::string> names = namesIn(w, ".*");
  ASSERT_GE(names.size(), 2u) << strings::Join(names, " ");
  const std::string sealed_name = names[0].substr(0, names[0].size() - std::string("_chunk000").size());
  ASSERT_TRUE(std::regex_match(sealed_name, std::regex("dump_\\d{8}T\\d{6}_pid" + pid + "\\.zip\\.p7m")))
      << sealed_name;
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], sealed_name + fmt::format("_chunk{:03d}", i));
    EXPECT_EQ(modeOf(w / names[i]), 0600u);
    joined += ReadFile(w / names[i]);
  }
  EXPECT_TRUE(strings::Contains(o.err, "Find the downloaded information in the sealed ZIP " +
                                           (w / sealed_name).string() + " in chunks : ["))
      << o.err;
  const fs::path whole = dir_->path() / "joined.p7m", opened = dir_->path() / "joined.zip";
  std::ofstream(whole, std::ios::binary) << joined;
  std::string error;
  ASSERT_TRUE(seal::testing::OpensslDecrypt(whole.string(), "rsa", opened.string(), &error)) << error;
  EXPECT_TRUE(zipIsValid(opened));
  const std::string work_name = sealed_name.substr(0, sealed_name.size() - std::string(".zip.p7m").size());
  EXPECT_TRUE(
      strings::Contains(zipEntry(opened, work_name + "/threaddump_" + pid + ".txt"), "[VornRuntime]"));
}

// The results for scripts: with --json standard output holds one JSON document and nothing else.
// The machine's name, as the manifest and the results give it.
std::string hostName() {
  char buf[256] = {};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

TEST_F(DownloadTest, PidsIsAnArrayOfRuntimesWithTheirFacts) {
  Outcome r = program({"--script", "--json", "pids"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(doc.is_array()) << r.out;
  const nlohmann::json* ours = nullptr;
  for (const auto& runtime : doc) {
    if (runtime["pid"] == rt_->pid()) ours = &runtime;
  }
  ASSERT_NE(ours, nullptr) << r.out;
  EXPECT_EQ((*ours)["vorn_home"], home().string());
  EXPECT_FALSE((*ours)["java_version"].get<std::string>().empty());
  EXPECT_GT((*ours)["thread_count"].get<int64_t>(), 0);
  const std::string cmd = (*ours)["vorn_cmd"];
  EXPECT_FALSE(strings::Contains(cmd, "hunter2")) << cmd;

  // Without --json the banner and the plain list are there, as before.
  Outcome plain = program({"--script", "pids"});
  EXPECT_TRUE(strings::Contains(plain.out, std::to_string(rt_->pid()) + " ")) << plain.out;
  EXPECT_TRUE(nlohmann::json::parse(plain.out, nullptr, false).is_discarded());
}

TEST_F(DownloadTest, DownloadNamesItsBundleAndEveryCollector) {
  const fs::path w = NewWorkdir("running");
  Outcome r = program({"--script", "--json", "download", "-p", std::to_string(rt_->pid()), "-o",
                       "threaddump,sysprops", "-w", w.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << r.out;
  EXPECT_EQ(doc["format"], 1);
  EXPECT_EQ(doc["host"], hostName());
  EXPECT_EQ(doc["manifest"]["host"], hostName());
  EXPECT_TRUE(doc["packaged"].get<bool>());
  ASSERT_EQ(doc["bundle"].size(), 1u) << r.out;
  const std::string zip = doc["bundle"][0]["path"];
  EXPECT_TRUE(fs::path(zip).is_absolute()) << zip;
  ASSERT_TRUE(fs::is_regular_file(zip)) << zip;
  EXPECT_EQ(doc["bundle"][0]["bytes"].get<uint64_t>(), fs::file_size(zip));
  EXPECT_FALSE(fs::exists(doc["work_folder"].get<std::string>())) << "zipped and removed";
  std::vector<std::string> names;
  for (const auto& c : doc["manifest"]["collectors"]) names.push_back(c["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "TakeThreadDump"), names.end()) << r.out;
  // The closing line, on standard error, names the same zip.
  EXPECT_TRUE(strings::Contains(r.err, "Bundle " + zip + " (")) << r.err;
  EXPECT_TRUE(strings::Contains(r.err, " failed, ")) << r.err;
}

// The closing line comes whatever the flags; the log's colours go with NO_COLOR or TERM=dumb and
// stay otherwise.
TEST_F(DownloadTest, ClosingLineAndColours) {
  struct Case {
    std::vector<std::string> env;
    bool colours;
  };
  const Case kCases[] = {{{}, true}, {{"NO_COLOR="}, false}, {{"NO_COLOR=1"}, false}, {{"TERM=dumb"}, false}};
  int n = 0;
  for (const Case& c : kCases) {
    const fs::path w = NewWorkdir("home" + std::to_string(n++));
    Outcome r = program({"--script", "download", "--vornhome", home().string(), "-o", "conf,apps",
                         "--compress=false", "-w", w.string()},
                        c.env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(strings::Contains(r.err, "\x1b["), c.colours) << r.err;
    EXPECT_TRUE(strings::Contains(r.err, "Bundle folder " + w.string() + "/dump_")) << r.err;
    EXPECT_TRUE(strings::Contains(r.err, " done, 0 failed, ")) << r.err;
  }
}

}  // namespace
}  // namespace gleaner::cli
