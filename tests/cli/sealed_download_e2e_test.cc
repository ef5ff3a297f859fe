// Sealed bundles end to end: the built program seals its zip for the certificates of --seal-to or
// GLEANER_SEAL_TO, leaves nothing readable, refuses a certificate before anything is collected, and
// the engineer opens the sealed file (or its joined chunks) with a stock openssl.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "seal/seal_test_support.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::cli {
namespace {

namespace fs = std::filesystem;
using seal::testing::Certificates;
using testing::ReadFile;

// exit_code stays -1 when the runner itself could not start or finish the command; err then holds
// the runner's status message instead of the program's log.
struct Outcome {
  int exit_code = -1;
  std::string err;  // the log
};

// Runs `gleaner --script download` with `args` under a umask that takes nothing away, with `env`
// ("NAME=value") added to the environment.
Outcome gleaner(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  // The argv is built by inserting at the front, so the final order is env, the NAME=value
  // settings, then sh -c with its script, the program and its arguments. sh gets GLEANER_BINARY as
  // $0 and the rest as $@, so after umask 0 the exec runs the program with exactly those
  // arguments. With no umask bits set, any file mode narrower than the default comes from the
  // program itself.
  args.insert(args.begin(),
              {"sh", "-c", "umask 0 && exec \"$0\" \"$@\"", GLEANER_BINARY, "--script", "download"});
  args.insert(args.begin(), env.begin(), env.end());
  args.insert(args.begin(), "env");
  platform::RunOptions options;
  // A run that hangs fails the test when this bound is reached, instead of holding up the suite.
  options.timeout = std::chrono::minutes(5);
  auto r = testing::RealParts().runner->Run(args, options);
  if (!r.ok()) return {-1, r.status().message()};
  return {r->exit_code, r->err};
}

// Sorting puts chunk files in index order (_chunk000, _chunk001, …), because the three-digit zero
// padding makes name order match index order. It also keeps the printed list stable.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// symlink_status reports a symlink as itself rather than its target. permissions() keeps only the
// mode bits, so the result compares directly with 0600.
unsigned modeOf(const fs::path& p) { return static_cast<unsigned>(fs::symlink_status(p).permissions()); }

// Returns standard output only when the command ran and succeeded. Any failure gives an empty
// string, which makes the callers' Contains checks fail.
std::string run(const std::vector<std::string>& argv) {
  auto r = testing::RealParts().runner->Run(argv, {});
  return r.ok() && r->Succeeded() ? r->out : "";
}

// unzip -t tests every entry and prints this phrase only when all of them pass.
bool zipIsValid(const fs::path& zip) {
  return strings::Contains(run({"unzip", "-t", zip.string()}), "No errors detected");
}

// The certificate's SHA-256 as openssl shows it, without colons, in lower case.
std::string fingerprint(const std::string& cert) {
  // The text before the first '=' is dropped first, because the digest name in openssl's label
  // itself contains hex digits. Keeping only hex digits then removes the colons and the newline.
  // If openssl fails, run gives an empty string, find returns npos, npos + 1 wraps to 0, and the
  // result is empty.
  std::string out = run({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert});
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
  // Each step runs only if every earlier one succeeded, through && short-circuiting. Version value
  // 2 selects X.509 v3, since the field is zero-based. Validity runs from two days before now to
  // one day before now (86400 seconds a day), so the certificate is well-formed but already
  // expired.
  bool ok = key != nullptr && cert != nullptr && X509_set_version(cert, 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert), 7) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -2 * 86400) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), -86400) != nullptr && X509_set_pubkey(cert, key) == 1;
  // The certificate is self-signed: the subject name is reused as the issuer, and the certified
  // key also signs it.
  X509_NAME* name = X509_get_subject_name(cert);
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("expired"),
                                  -1, -1, 0) == 1 &&
       X509_set_issuer_name(cert, name) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
  // The file is written only when every earlier step succeeded, and it is closed even when the PEM
  // write fails.
  if (ok) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ok = f != nullptr && PEM_write_X509(f, cert) == 1;
    if (f != nullptr) std::fclose(f);
  }
  // Both objects are freed on every path; the OpenSSL free functions accept null, so a failed
  // allocation is handled too.
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

// One temporary folder and one sample home are shared by every test in the suite. They are built
// once in SetUpTestSuite and removed in TearDownTestSuite, so each case takes its own work folder
// from NewWorkdir to keep runs apart.
class SealedDownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    testing::BuildSampleHome(home());
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path home() { return dir_->path() / "home"; }
  // create_directories does nothing if the folder already exists, so a repeated name hands back
  // the same folder; callers make names unique.
  static fs::path NewWorkdir(const std::string& name) {
    fs::path p = dir_->path() / name;
    fs::create_directories(p);
    return p;
  }
  // Created in SetUpTestSuite and deleted in TearDownTestSuite; it is null before the suite
  // starts.
  static testing::TempDir* dir_;
};

testing::TempDir* SealedDownloadTest::dir_ = nullptr;

// Sealed for the certificates of --seal-to, or of the setting when no flag names one: only the
// sealed file is left, each recipient opens it into the zip, and the manifest names them.
TEST_F(SealedDownloadTest, OnlyTheSealedFileIsLeftAndEachRecipientOpensIt) {
  Certificates& c = Certificates::Get();
  // In "flag over setting", GLEANER_SEAL_TO names a file that does not exist. The run succeeding
  // with rsa as the only recipient shows the setting is ignored when a flag is given.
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
    // &k - cases is the case's index, so the cases get the folders sealed_0, sealed_1 and
    // sealed_2.
    const fs::path w = NewWorkdir("sealed_" + std::to_string(&k - cases));
    std::vector<std::string> args = {"--vornhome", home().string(), "-w", w.string(), "-o", "conf,apps"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    Outcome o = gleaner(args, k.env);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    std::vector<std::string> names = namesIn(w);
    ASSERT_EQ(names.size(), 1u) << strings::Join(names, " ");
    // The single entry must be the sealed file, named dump_<8 digits>T<6 digits>_pid0.zip.p7m for
    // a run given only a home.
    ASSERT_TRUE(std::regex_match(names[0], std::regex("dump_\\d{8}T\\d{6}_pid0\\.zip\\.p7m"))) << names[0];
    const fs::path sealed = w / names[0];
    EXPECT_EQ(modeOf(sealed), 0600u);
    EXPECT_TRUE(
        strings::Contains(o.err, "Find the downloaded information in the sealed ZIP " + sealed.string()))
        << o.err;
    // Stripping .zip.p7m gives the work folder's name, which is also the top folder inside the
    // zip. For example, dump_X.zip.p7m gives dump_X, and the manifest is then at
    // dump_X/manifest.json.
    const std::string work_name = names[0].substr(0, names[0].size() - std::string(".zip.p7m").size());
    for (const std::string& who : k.recipients) {
      // Opened zips go into the suite folder outside w, so w still holds only the sealed file for
      // the next recipient. Each opened zip is removed once it has been checked.
      const fs::path opened = dir_->path() / (work_name + "_" + who + ".zip");
      std::string error;
      ASSERT_TRUE(seal::testing::OpensslDecrypt(sealed.string(), who, opened.string(), &error)) << error;
      ASSERT_TRUE(zipIsValid(opened));
      nlohmann::json manifest =
          nlohmann::json::parse(run({"unzip", "-p", opened.string(), work_name + "/manifest.json"}));
      ASSERT_EQ(manifest["recipients"].size(), k.recipients.size()) << manifest.dump();
      // The manifest lists recipients in the order they were given. Each entry's subject and
      // fingerprint are checked by index against the certificate of the same name.
      for (size_t i = 0; i < k.recipients.size(); ++i) {
        EXPECT_EQ(manifest["recipients"][i]["subject"], "O=Gleaner Test,CN=" + k.recipients[i]);
        EXPECT_EQ(manifest["recipients"][i]["sha256"], fingerprint(c.Cert(k.recipients[i])));
      }
      EXPECT_EQ(manifest["format"], 1);
      fs::remove(opened);
    }
  }
}

// A certificate that cannot receive the bundle, and a run without a zip, are refused with the
// reason before anything is collected: no work folder is made.
TEST_F(SealedDownloadTest, RefusedBeforeAnyWorkFolderIsMade) {
  Certificates& c = Certificates::Get();
  const fs::path expired = dir_->path() / "expired.pem";
  ASSERT_TRUE(writeExpiredCertificate(expired));
  const fs::path text = dir_->path() / "notes.pem";
  // A file with a .pem name that holds plain text, for the "not a certificate" case.
  std::ofstream(text) << "not a certificate\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    // Only a part of the message is matched, since pieces such as the expiry date vary.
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
  // In "signing only", rsa is usable, so the run is refused because of rsa_signing alone: one
  // unusable certificate among good ones refuses the whole run.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path w = NewWorkdir("refused_" + std::to_string(&k - cases));
    std::vector<std::string> args = {"--vornhome", home().string(), "-w", w.string(), "-o", "conf"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    Outcome o = gleaner(args, k.env);
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_TRUE(strings::Contains(o.err, k.error)) << o.err;
    // An empty w after exit status 1 shows that the refusal came before any work folder was made
    // inside it.
    EXPECT_TRUE(fs::is_empty(w)) << strings::Join(namesIn(w), " ");
  }
}

// A running runtime's bundle is cut after sealing: the chunks of the sealed file join with cat
// into what openssl opens.
TEST_F(SealedDownloadTest, ChunksOfTheSealedFileJoinAndOpen) {
  testing::SampleRuntime rt(home());
  ASSERT_TRUE(rt.Start()) << rt.error();
  const std::string pid = std::to_string(rt.pid());
  const fs::path w = NewWorkdir("chunks");
  // --split 4KB cuts the sealed file into chunks, and the check below expects at least two of
  // them.
  Outcome o = gleaner({"-p", pid, "-w", w.string(), "-o", "threaddump,conf", "--split", "4KB", "--seal-to",
                       Certificates::Get().Cert("rsa")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  std::vector<std::string> names = namesIn(w);
  ASSERT_GE(names.size(), 2u) << strings::Join(names, " ");
  // Chunk names are the sealed name plus _chunk and a three-digit index. With the names sorted,
  // names[0] ends in _chunk000, and cutting those nine characters leaves the sealed name.
  const std::string sealed_name = names[0].substr(0, names[0].size() - std::string("_chunk000").size());
  ASSERT_TRUE(std::regex_match(sealed_name, std::regex("dump_\\d{8}T\\d{6}_pid" + pid + "\\.zip\\.p7m")))
      << sealed_name;
  std::string joined;
  // Each chunk must carry the next index with no gaps. Contents are joined in that order, as cat
  // would join them.
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], sealed_name + fmt::format("_chunk{:03d}", i));
    EXPECT_EQ(modeOf(w / names[i]), 0600u);
    joined += ReadFile(w / names[i]);
  }
  EXPECT_TRUE(strings::Contains(o.err, "Find the downloaded information in the sealed ZIP " +
                                           (w / sealed_name).string() + " in chunks : ["))
      << o.err;
  // The joined and opened files go outside w, so w stays exactly as the program left it.
  const fs::path whole = dir_->path() / "joined.p7m", opened = dir_->path() / "joined.zip";
  std::ofstream(whole, std::ios::binary) << joined;
  std::string error;
  ASSERT_TRUE(seal::testing::OpensslDecrypt(whole.string(), "rsa", opened.string(), &error)) << error;
  EXPECT_TRUE(zipIsValid(opened));
  // The zip's top folder is the sealed name without .zip.p7m.
  const std::string work_name = sealed_name.substr(0, sealed_name.size() - std::string(".zip.p7m").size());
  EXPECT_TRUE(strings::Contains(
      run({"unzip", "-p", opened.string(), work_name + "/threaddump_" + pid + ".txt"}), "[VornRuntime]"));
}

}  // namespace
}  // namespace gleaner::cli
