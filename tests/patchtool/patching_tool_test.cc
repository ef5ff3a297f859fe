/*
 * Tests how the patching tool jar is fetched, verified, copied and run. The fixture's server
 * serves prebuilt jars of known SHA-256, and Source builds a ToolSource naming one route and the
 * digest it demands, trusting the server's CA. PrepareTool downloads into the work folder only
 * when the jar there is missing or wrong, then returns a PrivateCopy outside that folder.
 * executePatchingTool runs a jar with the test JDK and turns its output into a ToolReport. Further
 * tests cover the settings that build a source, the run's time bound and stop, the copy's size cap
 * and the verdict text.
 */
#include "patchtool/patching_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/strings.h"
#include "testing/patch_tool_jars.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::patchtool {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ToolJar;

class PatchingToolTest : public testing::PatchToolServerTest {
 protected:
  void SetUp() override {
    PatchToolServerTest::SetUp();
    // If the base SetUp failed fatally, the server is not usable, so nothing more is set up.
    if (HasFatalFailure()) return;
    files_ = platform::NewPosixFileSystem();
  }

  // expected only chooses which digest the source demands; naming a jar other than the one served
  // makes the digest mismatch.
  ToolSource Source(ToolJar expected = ToolJar::kClean, std::string path = "/tool.jar") const {
    ToolSource source{.url = server_->url(path), .sha256 = jars_->Sha256(expected)};
    source.download.ca_file = server_->ca_file();
    return source;
  }
  // The fixed place in the work folder where PrepareTool keeps the jar, under kJarName.
  std::string JarPath() const { return (work_.path() / std::string(kJarName)).string(); }
  // The names in the work folder, to see that nothing is left behind.
  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work_.path())) names.push_back(e.path().filename().string());
    return names;
  }
  discovery::VornProcess Target() const {
    discovery::VornProcess vp;
    vp.VornHome = "/opt/vorn home";
    vp.JavaHome = jars_->JdkHome();
    // The space in VornHome checks that the path reaches the tool in one piece; the test jars
    // print it back as "Checking /opt/vorn home".
    vp.JavaSdkHome = vp.JavaHome;
    return vp;
  }
  Result<ToolReport> RunJar(ToolJar jar, std::stop_token stop = {}) {
    // Runs a fixture jar directly, with no download or private copy.
    return executePatchingTool(testing::RealParts(), Target(), jars_->Path(jar), stop);
  }

  testing::TempDir work_;
  std::unique_ptr<platform::FileSystem> files_;
};

TEST_F(PatchingToolTest, DownloadsOnceAndRunsAVerifiedPrivateCopy) {
  std::string copy_path;
  {
    // copy lives only in this block, so its destruction at the closing brace can be checked to
    // remove its private folder.
    Result<PrivateCopy> copy = PrepareTool(*files_, work_.str(), Source());
    ASSERT_TRUE(copy.ok()) << copy.status().message();
    copy_path = copy->path();
    // One request: the first preparation had no jar to reuse.
    EXPECT_EQ(server_->requests(), 1);
    EXPECT_EQ(testing::ReadFile(JarPath()), jars_->Bytes(ToolJar::kClean));
    EXPECT_EQ(fs::status(JarPath()).permissions(), fs::perms(0644));
    // The jar is the only entry, so no temporary from the download is left.
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{std::string(kJarName)});
    // The copy that runs lies outside the work folder, in a folder only the tool can write.
    EXPECT_FALSE(strings::StartsWith(copy_path, work_.str()));
    EXPECT_EQ(testing::ReadFile(copy_path), jars_->Bytes(ToolJar::kClean));
    // 0711 lets others pass through the folder but not list it or write to it.
    EXPECT_EQ(fs::status(fs::path(copy_path).parent_path()).permissions(), fs::perms(0711));
    EXPECT_EQ(fs::status(copy_path).permissions(), fs::perms(0644));

    Result<ToolReport> report = executePatchingTool(testing::RealParts(), Target(), copy->path());
    ASSERT_TRUE(report.ok()) << report.status().message();
    EXPECT_FALSE(report->clashes);
    EXPECT_EQ(report->output, "Checking /opt/vorn home\nNo clashes found.\n");
  }
  EXPECT_FALSE(fs::exists(fs::path(copy_path).parent_path()));  // removed with its folder

  // A second run finds the good jar and asks the server nothing.
  Result<PrivateCopy> again = PrepareTool(*files_, work_.str(), Source());
  ASSERT_TRUE(again.ok()) << again.status().message();
  // Still one request: the kept jar's digest matched.
  EXPECT_EQ(server_->requests(), 1);
}

TEST_F(PatchingToolTest, AFailedDownloadLeavesNothing) {
  struct Case {
    const char* what;
    ToolSource source;
    std::string error;
  };
  ToolSource too_big = Source();
  // 100 bytes is less than the jar, so copying the body fails partway.
  too_big.download.max_body = 100;
  const std::string url = server_->url("");
  // In "wrong digest" the server sends kClean while kClash is demanded; the message gives the
  // digest it got first, then the expected one.
  Case cases[] = {
      {"wrong digest", Source(ToolJar::kClash),
       "Can't download jar patching-tool-1.0.0.jar from " + url + "/tool.jar, " + JarPath() +
           ": SHA-256 digest " + jars_->Sha256(ToolJar::kClean) + " does not match the expected " +
           jars_->Sha256(ToolJar::kClash)},
      {"not found", Source(ToolJar::kClean, "/missing.jar"),
       "Can't download jar patching-tool-1.0.0.jar from " + url + "/missing.jar, 404 Not Found"},
      {"too large", too_big,
       "Can't download jar patching-tool-1.0.0.jar from " + url + "/tool.jar, copying body: "},
  };
  for (const Case& c : cases) {
    Result<PrivateCopy> copy = PrepareTool(*files_, work_.str(), c.source);
    ASSERT_FALSE(copy.ok()) << c.what;
    // Only the start is compared, because what follows "copying body: " comes from the transfer.
    EXPECT_TRUE(strings::StartsWith(copy.status().message(), c.error))
        << c.what << ": " << copy.status().message();
    // Each failure leaves the work folder empty, with no partial download.
    EXPECT_TRUE(WorkFiles().empty()) << c.what;
  }
}

TEST_F(PatchingToolTest, APlantedJarIsReplacedNeverRun) {
  // Another jar at the path, and then a link to one elsewhere: both are replaced by the download.
  fs::copy_file(jars_->Path(ToolJar::kClash), JarPath());
  Result<PrivateCopy> copy = PrepareTool(*files_, work_.str(), Source());
  ASSERT_TRUE(copy.ok()) << copy.status().message();
  // The planted kClash jar fails the digest check, so the jar is downloaded: one request.
  EXPECT_EQ(server_->requests(), 1);
  EXPECT_EQ(testing::ReadFile(copy->path()), jars_->Bytes(ToolJar::kClean));
  EXPECT_EQ(testing::ReadFile(JarPath()), jars_->Bytes(ToolJar::kClean));

  fs::remove(JarPath());
  testing::TempDir elsewhere;
  fs::path planted = elsewhere.Write("planted.jar", jars_->Bytes(ToolJar::kClean));
  fs::create_symlink(planted, JarPath());
  Result<PrivateCopy> again = PrepareTool(*files_, work_.str(), Source());
  ASSERT_TRUE(again.ok()) << again.status().message();
  // A link in the jar's place is not reused even though its target has the right bytes: a second
  // request is made, the link becomes a regular file, and the file it pointed to stays.
  EXPECT_EQ(server_->requests(), 2);
  EXPECT_FALSE(fs::is_symlink(JarPath()));
  EXPECT_TRUE(fs::exists(planted));

  // A jar that cannot be replaced with the right one is refused.
  server_->Serve(ToolJar::kClash);
  fs::remove(JarPath());
  fs::copy_file(jars_->Path(ToolJar::kHang), JarPath());
  Result<PrivateCopy> refused = PrepareTool(*files_, work_.str(), Source());
  EXPECT_FALSE(refused.ok());
  // Serving kClash while kClean is demanded makes the download fail, so the planted kHang jar
  // cannot be replaced: preparation fails and the planted bytes are left as they were.
  EXPECT_EQ(testing::ReadFile(JarPath()), jars_->Bytes(ToolJar::kHang));
}

TEST_F(PatchingToolTest, TheDigestSettingIsRequired) {
  settings::Settings s = settings::Defaults();
  s.patch_tool_url = "https://127.0.0.1:1/tool.jar";
  Result<ToolSource> none = SourceFromSettings(s);
  // Defaults leave the digest unset, so a URL alone fails with a message naming the setting and
  // the jar.
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.status().message(),
            "GLEANER_PATCH_TOOL_SHA256 is not set: set it to the SHA-256 digest (64 hexadecimal digits) of "
            "patching-tool-1.0.0.jar");
  s.patch_tool_sha256 = "abc";
  // A digest that is not 64 hex digits, such as "abc", is refused.
  EXPECT_FALSE(SourceFromSettings(s).ok());
  s.patch_tool_sha256 = std::string(64, 'A');
  Result<ToolSource> bounded = SourceFromSettings(s);
  ASSERT_TRUE(bounded.ok()) << bounded.status().message();
  EXPECT_EQ(bounded->download.timeout, 900s);  // GLEANER_DOWNLOAD_TIMEOUT's default
  s.download_timeout = "0";
  Result<ToolSource> source = SourceFromSettings(s);
  ASSERT_TRUE(source.ok()) << source.status().message();
  // Upper-case digits are accepted and stored in lower case: 64 'A's become 64 'a's.
  EXPECT_EQ(source->sha256, std::string(64, 'a'));
  // A download timeout of "0" is accepted and gives a zero duration.
  EXPECT_EQ(source->download.timeout.count(), 0);
  // With defaults alone, no source can be built, and the failure has the general error kind.
  EXPECT_EQ(SourceFromSettings(settings::Defaults()).status().kind(), Status::Kind::kError);
}

TEST_F(PatchingToolTest, ReadsTheToolsOutput) {
  Result<ToolReport> clash = RunJar(ToolJar::kClash);
  ASSERT_TRUE(clash.ok()) << clash.status().message();
  EXPECT_TRUE(clash->clashes);
  EXPECT_EQ(clash->output, "Checking /opt/vorn home\nPatch P-2 clashes with patch P-1\n");

  Result<ToolReport> notice = RunJar(ToolJar::kNotice);  // a JVM notice is no failure
  ASSERT_TRUE(notice.ok()) << notice.status().message();
  EXPECT_FALSE(notice->clashes);

  Result<ToolReport> complaint = RunJar(ToolJar::kStderr);
  ASSERT_FALSE(complaint.ok());
  // Text on stderr that is not a JVM notice fails the run, and that text becomes the message.
  EXPECT_EQ(complaint.status().message(), "cannot read the patch folder");
}

// The tool's run has one bound, the one every java run has (GLEANER_COMMAND_TIMEOUT), and a stop
// ends it too.
TEST_F(PatchingToolTest, AHangingToolIsKilledAtTheBoundOrWhenStopped) {
  settings::Settings s = settings::Defaults();
  s.command_timeout = "1";
  // The 1-second bound is installed for the whole process and reset right after the run, so later
  // tests see the real settings.
  settings::ReplaceForTesting(s);
  auto start = std::chrono::steady_clock::now();
  Result<ToolReport> hung = RunJar(ToolJar::kHang);
  settings::ReplaceForTesting(std::nullopt);
  ASSERT_FALSE(hung.ok());
  EXPECT_TRUE(hung.status().Is(Status::Kind::kTimeout)) << hung.status().message();
  EXPECT_TRUE(strings::Contains(hung.status().message(),
                                "java did not end within 1 s and was killed (GLEANER_COMMAND_TIMEOUT"))
      << hung.status().message();
  // Far above 1 s, to show the hanging jar was killed at the bound and did not run on.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);

  std::stop_source stop;
  stop.request_stop();
  // A stop requested before the run starts ends it as interrupted, not as timed out.
  Result<ToolReport> stopped = RunJar(ToolJar::kHang, stop.get_token());
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.status().Is(Status::Kind::kInterrupted)) << stopped.status().message();
}

// The machine's file system with the temporary folder where the test wants it.
class TempFolderAt : public platform::FileSystem {
 public:
  // Every call except TempFolder goes to the machine's file system; TempFolder returns the given
  // folder, so the test can list what lands there.
  explicit TempFolderAt(std::string folder)
      : real_(platform::NewPosixFileSystem()), folder_(std::move(folder)) {}
  Result<std::string> ExecutablePath() override { return real_->ExecutablePath(); }
  Result<bool> IsRunningProgram(const std::string& path) override { return real_->IsRunningProgram(path); }
  std::string TempFolder() override { return folder_; }
  Result<platform::File> CreateTemp(const std::string& folder, std::string_view prefix,
                                    uint32_t mode) override {
    return real_->CreateTemp(folder, prefix, mode);
  }
  Status Rename(const std::string& from, const std::string& to) override { return real_->Rename(from, to); }
  Status Remove(const std::string& path) override { return real_->Remove(path); }

 private:
  std::unique_ptr<platform::FileSystem> real_;
  std::string folder_;
};

TEST_F(PatchingToolTest, AJarBeyondTheDownloadCapIsNeverCopied) {
  testing::TempDir tmp;
  TempFolderAt files(tmp.str());
  const int64_t cap = Source().download.max_body;
  // The source's default cap is 64 MiB: 64 << 20 = 67108864 bytes.
  ASSERT_EQ(cap, int64_t{64} << 20);
  // Sparse files: they claim sizes they never stored, and cost nothing to make.
  for (int64_t size : {cap + 1, int64_t{5} << 30}) {
    { std::ofstream(JarPath(), std::ios::trunc); }
    // resize_file grows the empty file without writing data: cap + 1 is one byte over the cap, and
    // 5 << 30 is 5 GiB.
    fs::resize_file(JarPath(), static_cast<uintmax_t>(size));
    // Make refuses on size, and the empty temporary folder shows that nothing was copied first.
    Result<PrivateCopy> copy = PrivateCopy::Make(files, JarPath(), Source().sha256, cap);
    ASSERT_FALSE(copy.ok()) << size;
    EXPECT_TRUE(copy.status().Is(Status::Kind::kTooLarge)) << copy.status().message();
    EXPECT_EQ(copy.status().message(),
              fmt::format("{} has {} bytes, more than the {} accepted", JarPath(), size, cap));
    EXPECT_TRUE(testing::EntryNames(tmp.path()).empty()) << size;
  }
  // The command then replaces it with the verified download.
  Result<PrivateCopy> prepared = PrepareTool(files, work_.str(), Source());
  ASSERT_TRUE(prepared.ok()) << prepared.status().message();
  // One request: the oversized jar was not reused.
  EXPECT_EQ(server_->requests(), 1);
  EXPECT_EQ(testing::ReadFile(JarPath()), jars_->Bytes(ToolJar::kClean));
}

TEST(VerdictTextTest, ColoursOnlyWhenAsked) {
  // Without colour: a blank line, the verdict, a blank line, then the output plus a newline; an
  // empty output still gets that newline.
  EXPECT_EQ(VerdictText({.output = "No clashes found.", .clashes = false}, false),
            "\nNO CONFLICT\n\nNo clashes found.\n");
  EXPECT_EQ(VerdictText({.output = "", .clashes = true}, false), "\nCONFLICT DETECTED\n\n\n");
  // With colour, only the verdict is wrapped, in green for no conflict and red for a conflict,
  // each ending with the reset sequence.
  EXPECT_EQ(VerdictText({.output = "x", .clashes = false}, true), "\n\x1b[32mNO CONFLICT\x1b[0m\n\nx\n");
  EXPECT_EQ(VerdictText({.output = "x", .clashes = true}, true), "\n\x1b[31mCONFLICT DETECTED\x1b[0m\n\nx\n");
}

// The tool's output is shown with its lines; only the verdict's colours are escapes.
TEST(VerdictTextTest, TheToolsOutputCannotDriveTheTerminal) {
  // The CR LF is kept as it is, but each ESC and BEL byte in the output is written as the text of
  // its \x escape, so the output's own escape sequences and fake verdict print as plain
  // characters.
  EXPECT_EQ(
      VerdictText({.output = "Patch a\r\n\x1b]0;owned\x07\x1b[32mNO CONFLICT\x1b[0m\n", .clashes = true},
                  true),
      "\n\x1b[31mCONFLICT DETECTED\x1b[0m\n\nPatch a\r\n\\x1b]0;owned\\x07\\x1b[32mNO CONFLICT\\x1b[0m\n\n");
}

}  // namespace
}  // namespace gleaner::patchtool
