/*
 * Tests loading support recipients' certificates: which files are accepted, which are refused and
 * with what message, and the subject, key, fingerprint and expiry read from an accepted one,
 * compared against the openssl command line. Certificates::Get gives the shared test certificates
 * and keys by name. Each refusal case builds its file in a fresh TempDir through a MakeFile and
 * checks it at now() plus an offset. LoadRecipients is tested for dropping repeats and stopping at
 * the first refusal, and SplitRecipientList for cutting a path list.
 */
#include "seal/recipients.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "base/strings.h"
#include "seal/seal_test_support.h"
#include "testing/temp_dir.h"

namespace gleaner::seal {
namespace {

using std::chrono::hours;
using testing::Certificates;
namespace fs = std::filesystem;

// Now, after the certificates were made (they are valid from the second they were made).
std::chrono::system_clock::time_point now() { return std::chrono::system_clock::now(); }

// The file a case reads: made in `dir` from the test certificates.
using MakeFile = std::function<std::string(const gleaner::testing::TempDir& dir)>;

// Uses the shared certificate's own path and ignores the case's folder.
MakeFile cert(const std::string& name) {
  return [name](const gleaner::testing::TempDir&) { return Certificates::Get().Cert(name); };
}
// Writes the given bytes as given.pem in the case's folder and returns that path.
MakeFile written(const std::string& content) {
  return [content](const gleaner::testing::TempDir& dir) { return dir.Write("given.pem", content).string(); };
}
std::string readFile(const std::string& path) { return gleaner::testing::ReadFile(path); }

TEST(LoadRecipientTest, AcceptsOrRefusesWithTheReason) {
  Certificates& c = Certificates::Get();
  struct Case {
    const char* what;
    MakeFile file;
    // A positive offset checks the certificate later than now, a negative one earlier.
    std::chrono::system_clock::duration at;  // from now
    const char* reason;                      // empty: accepted
  };
  const Case kCases[] = {
      {"RSA with key encipherment", cert("rsa"), {}, ""},
      {"EC with key agreement", cert("ec"), {}, ""},
      {"RSA without a stated key usage", cert("rsa_plain"), {}, ""},
      {"a TLS server certificate", cert("rsa_server"), {}, ""},
      {"DER",
       [](const auto& dir) {
         // The same rsa certificate converted to DER, to show that binary input is read too.
         std::string der =
             testing::Output({"openssl", "x509", "-in", Certificates::Get().Cert("rsa"), "-outform", "DER"});
         return dir.Write("given.der", der).string();
       },
       {},
       ""},
      {"expired", cert("rsa"), hours(24 * (testing::kValidDays + 1)), "expired on "},
      {"not yet valid", cert("ec"), -hours(24), "not valid before "},
      {"signing-only key usage",
       cert("rsa_signing"),
       {},
       "a signing-only certificate (its key usage allows only signatures)"},
      {"code signing only",
       cert("rsa_codesign"),
       {},
       "a signing-only certificate (its extended key usage allows only code signing"},
      {"an Ed25519 key", cert("ed25519"), {}, "a signing-only key (ED25519)"},
      {"RSA without key encipherment",
       cert("rsa_agreement"),
       {},
       "its key usage does not allow key encipherment"},
      {"EC without key agreement", cert("ec_encipherment"), {}, "its key usage does not allow key agreement"},
      {"a weak RSA key", cert("rsa_weak"), {}, "an RSA key of 1024 bits is too weak (at least 2048 bits)"},
      {"a private key",
       [](const auto&) { return Certificates::Get().Key("rsa"); },
       {},
       "holds a private key"},
      {"a certificate with its key",
       written(readFile(c.Cert("rsa")) + readFile(c.Key("rsa"))),
       {},
       "holds a private key"},
      {"two certificates",
       written(readFile(c.Cert("rsa")) + readFile(c.Cert("ec"))),
       {},
       "holds more than one certificate"},
      {"a public key",
       [](const auto& dir) {
         std::string pem =
             testing::Output({"openssl", "pkey", "-in", Certificates::Get().Key("rsa"), "-pubout"});
         return dir.Write("given.pem", pem).string();
       },
       {},
       "not a certificate (it holds a PUBLIC KEY)"},
      {"text", written("support@example.invalid\n"), {}, "not a certificate (neither PEM nor DER)"},
      {"an empty file", written(""), {}, "not a certificate (neither PEM nor DER)"},
      {"a broken PEM block",
       written("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
       {},
       "not a certificate"},
      {"a file too large",
       written(std::string(kMaxCertificateFileBytes + 1, 'a')),
       {},
       "more than 262144 bytes"},
      {"a link",
       [](const auto& dir) {
         // The link points at an acceptable certificate, yet loading through it fails with the
         // system's symbolic-link error.
         fs::create_symlink(Certificates::Get().Cert("rsa"), dir.path() / "link.pem");
         return (dir.path() / "link.pem").string();
       },
       {},
       "Too many levels of symbolic links"},
      {"a FIFO",
       [](const auto& dir) {
         std::string path = (dir.path() / "fifo.pem").string();
         // A FIFO is made with mode 0600; it must be refused before any read is attempted.
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return path;
       },
       {},
       "not a regular file"},
      {"a folder", [](const auto& dir) { return dir.str(); }, {}, "not a regular file"},
      {"a missing file",
       [](const auto& dir) { return (dir.path() / "missing.pem").string(); },
       {},
       "No such file or directory"},
  };
  // Each case gets its own folder, so files written by one case never reach the next.
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    gleaner::testing::TempDir dir;
    const std::string path = k.file(dir);
    // Every case is checked at now plus its own offset.
    Result<Recipient> r = LoadRecipient(path, now() + k.at);
    // An empty reason means acceptance: the path is kept as given and the DER bytes are filled in.
    if (std::string(k.reason).empty()) {
      ASSERT_TRUE(r.ok()) << r.status().message();
      EXPECT_EQ(r->path, path);
      EXPECT_FALSE(r->der.empty());
      continue;
    }
    ASSERT_FALSE(r.ok());
    // Every refusal begins with the recipient's path, then gives its reason.
    EXPECT_TRUE(strings::StartsWith(r.status().message(), "recipient certificate " + path + ": "))
        << r.status().message();
    EXPECT_TRUE(strings::Contains(r.status().message(), k.reason)) << r.status().message();
  }
}

// Checks the loaded description against what the openssl command line reports for the same files.
TEST(LoadRecipientTest, DescribesTheCertificateAsOpensslDoes) {
  Certificates& c = Certificates::Get();
  const std::string rsa_path = c.Cert("rsa"), ec_path = c.Cert("ec");  // made before now()
  Result<Recipient> rsa = LoadRecipient(rsa_path, now());
  ASSERT_TRUE(rsa.ok()) << rsa.status().message();
  EXPECT_EQ(rsa->subject, "O=Gleaner Test,CN=rsa");
  EXPECT_EQ(rsa->key, "RSA 2048 bits");
  // "sha256 Fingerprint=AB:CD:..." in lower case without the colons.
  std::string fingerprint =
      testing::Output({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", c.Cert("rsa")});
  // Keeps what follows "=", trimmed and lower-cased.
  fingerprint = strings::ToLower(strings::TrimSpace(fingerprint.substr(fingerprint.find('=') + 1)));
  // With the colons removed, the fingerprint must equal the loaded sha256.
  EXPECT_EQ(rsa->sha256, strings::ReplaceAll(fingerprint, ":", ""));
  // The certificates were made moments before, so not_after must be about kValidDays days away; an
  // hour of slack is allowed.
  EXPECT_NEAR(std::chrono::duration<double>(rsa->not_after - now()).count(), testing::kValidDays * 86400.0,
              3600);

  Result<Recipient> ec = LoadRecipient(ec_path, now());
  ASSERT_TRUE(ec.ok()) << ec.status().message();
  EXPECT_EQ(ec->key, "EC prime256v1");
}

TEST(LoadRecipientsTest, KeepsEachCertificateOnceAndStopsAtTheFirstRefusal) {
  Certificates& c = Certificates::Get();
  const std::vector<std::string> paths = {c.Cert("rsa"), c.Cert("ec"), c.Cert("rsa")};
  // The repeated rsa path is kept once, and the first occurrences keep their order.
  Result<std::vector<Recipient>> both = LoadRecipients(paths, now());
  ASSERT_TRUE(both.ok()) << both.status().message();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].subject, "O=Gleaner Test,CN=rsa");
  EXPECT_EQ((*both)[1].subject, "O=Gleaner Test,CN=ec");

  const std::vector<std::string> refused_paths = {c.Cert("rsa"), c.Cert("ed25519"), c.Cert("rsa_weak")};
  // Loading stops at ed25519, so rsa_weak's own refusal never shows in the message.
  Result<std::vector<Recipient>> refused = LoadRecipients(refused_paths, now());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(),
            "recipient certificate " + c.Cert("ed25519") + ": a signing-only key (ED25519)");

  // An empty list is itself an error.
  Result<std::vector<Recipient>> none = LoadRecipients({}, now());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.status().message(), "no recipient certificate given");
}

TEST(SplitRecipientListTest, SplitsAtThePathListSeparator) {
  EXPECT_EQ(SplitRecipientList("/etc/support.pem"), std::vector<std::string>{"/etc/support.pem"});
  // Pieces are cut at ":", empty pieces are dropped, and the spaces inside a path stay.
  EXPECT_EQ(SplitRecipientList("a.pem::b c.pem:"), (std::vector<std::string>{"a.pem", "b c.pem"}));
  EXPECT_TRUE(SplitRecipientList("").empty());
}

}  // namespace
}  // namespace gleaner::seal
