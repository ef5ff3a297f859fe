/*
 * Tests for UnsealReader, which opens a sealed bundle with a private key, optionally with its
 * certificate, and returns the plain bytes through repeated Read calls. Bundles come from SealFile
 * and from `openssl cms -encrypt` with GCM or CBC, streamed or not. Wrong keys must fail at Open
 * with an "open sealed bundle" prefix. Damage to the content, the MAC or the end of the bundle
 * must fail during reading with a "read sealed bundle" prefix.
 */
#include "seal/unseal_reader.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "seal/seal_test_support.h"
#include "seal/sealer.h"
#include "testing/temp_dir.h"

namespace gleaner::seal {
namespace {

using testing::Certificates;

// Everything the reader gives, read in pieces of `piece` bytes, or its first error.
Result<std::string> readAll(const std::string& sealed, const std::string& key, const std::string& cert = "",
                            size_t piece = 5000) {
  // An empty `cert` opens with the key alone.
  auto reader = UnsealReader::Open(sealed, key, cert);
  if (!reader.ok()) return reader.status();
  std::string out;
  std::vector<char> buf(piece);
  while (true) {
    Result<size_t> n = (*reader)->Read(buf.data(), buf.size());
    // The first read error is returned in place of the bytes read so far.
    if (!n.ok()) return n.status();
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

class UnsealReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 200003 random bytes, written once per test as dump.zip.
    plain_ = testing::RandomBytes(200000 + 3);
    plain_path_ = dir_.Write("dump.zip", plain_).string();
  }
  // The plain file sealed by SealFile for `names`.
  std::string sealWithSealFile(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back(Certificates::Get().Cert(n));
    Result<std::vector<Recipient>> recipients = LoadRecipients(paths, std::chrono::system_clock::now());
    EXPECT_TRUE(recipients.ok()) << recipients.status().message();
    Result<SealedFile> sealed =
        SealFile(plain_path_, recipients.ok() ? *recipients : std::vector<Recipient>{});
    EXPECT_TRUE(sealed.ok()) << sealed.status().message();
    return sealed.ok() ? sealed->path : "";
  }
  std::string rewrite(const std::string& name, const std::string& bytes) {
    // The same name is rewritten by every case, so each case replaces the file of the one before.
    return dir_.Write(name, bytes).string();
  }

  gleaner::testing::TempDir dir_;
  std::string plain_;
  std::string plain_path_;
};

TEST_F(UnsealReaderTest, OpensWhatTheSealerAndOpensslSeal) {
  Certificates& c = Certificates::Get();
  struct Case {
    const char* what;
    std::vector<std::string> encrypt;  // `openssl cms -encrypt` options; empty: SealFile
  };
  const Case kCases[] = {
      {"SealFile", {}},
      {"openssl, GCM, streamed", {"-aes-256-gcm", "-stream"}},
      {"openssl, GCM, in one piece", {"-aes-256-gcm"}},
      {"openssl, CBC, streamed", {"-aes-256-cbc", "-stream"}},
      {"openssl, CBC, in one piece", {"-aes-256-cbc"}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    std::string sealed;
    if (k.encrypt.empty()) {
      sealed = sealWithSealFile({"rsa", "ec"});
    } else {
      // Each openssl case overwrites the same output path.
      sealed = (dir_.path() / "openssl.p7m").string();
      std::vector<std::string> argv = {"openssl", "cms", "-encrypt",  "-binary", "-outform",
                                       "DER",     "-in", plain_path_, "-out",    sealed};
      argv.insert(argv.end(), k.encrypt.begin(), k.encrypt.end());
      // The recipient certificates follow all options, as the openssl command expects.
      argv.insert(argv.end(), {c.Cert("rsa"), c.Cert("ec")});
      std::string error;
      ASSERT_TRUE(gleaner::testing::RunTool(argv, 1, std::chrono::seconds(60), true, &error)) << error;
    }
    for (const char* name : {"rsa", "ec"}) {
      for (bool with_cert : {false, true}) {
        SCOPED_TRACE(::testing::Message() << name << (with_cert ? " with its certificate" : ""));
        // Pieces of 4093 bytes, with and without the certificate, for each recipient's key.
        Result<std::string> plain = readAll(sealed, c.Key(name), with_cert ? c.Cert(name) : "", 4093);
        ASSERT_TRUE(plain.ok()) << plain.status().message();
        EXPECT_TRUE(*plain == plain_);
      }
    }
  }
}

TEST_F(UnsealReaderTest, RefusesAKeyThatOpensNothing) {
  Certificates& c = Certificates::Get();
  const std::string sealed = sealWithSealFile({"rsa"});
  gleaner::testing::TempDir keys;
  // The same RSA key, written again under a passphrase, which the reader must refuse rather than
  // prompt for.
  const std::string protected_key = (keys.path() / "protected.key").string();
  std::string error;
  ASSERT_TRUE(gleaner::testing::RunTool(
      {"openssl", "pkey", "-in", c.Key("rsa"), "-aes256", "-passout", "pass:secret", "-out", protected_key},
      1, std::chrono::seconds(60), true, &error))
      << error;
  struct Case {
    const char* what;
    std::string key;
    std::string cert;
    std::string error;
  };
  // The EC key is wrong here because the bundle was sealed for "rsa" alone. The certificate case
  // passes a certificate where a key is expected.
  const Case kCases[] = {
      {"another RSA key", c.Key("rsa_plain"), "", "the key opens none of the bundle's recipient infos"},
      {"another RSA key with its certificate", c.Key("rsa_plain"), c.Cert("rsa_plain"),
       "the key opens none of the bundle's recipient infos"},
      {"an EC key", c.Key("ec"), "", "the key opens none of the bundle's recipient infos"},
      {"a key under a passphrase", protected_key, "", "can't be read (PEM without a passphrase)"},
      {"a certificate for a key", c.Cert("rsa"), "", "can't be read (PEM without a passphrase)"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    auto reader = UnsealReader::Open(sealed, k.key, k.cert);
    ASSERT_FALSE(reader.ok());
    // All of these fail at Open, before any plain byte is given.
    EXPECT_TRUE(strings::StartsWith(reader.status().message(), "open sealed bundle " + sealed + ": "))
        << reader.status().message();
    EXPECT_TRUE(strings::Contains(reader.status().message(), k.error)) << reader.status().message();
  }
}

TEST_F(UnsealReaderTest, FailsAtTheEndOfAnAlteredOrDamagedBundle) {
  const std::string sealed = gleaner::testing::ReadFile(sealWithSealFile({"rsa"}));
  std::string flipped_content = sealed;
  // Flipping one low bit in the middle changes a content byte without damaging the structure
  // around it.
  flipped_content[sealed.size() / 2] ^= 0x01;
  std::string flipped_mac = sealed;
  flipped_mac[sealed.size() - 10] ^= 0x80;  // the MAC's last bytes come just before the final end markers
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  // Each error is reported by Read, not by Open, so the bundle opens and fails only while it is
  // being read.
  const Case kCases[] = {
      {"a content byte changed", flipped_content, "the content does not authenticate (altered or damaged)"},
      {"a MAC byte changed", flipped_mac, "the content does not authenticate (altered or damaged)"},
      {"cut short", sealed.substr(0, sealed.size() - 3), "the structure ends early"},
      {"a byte after it", sealed + "x", "bytes follow the structure"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    const std::string path = rewrite("damaged.p7m", k.bytes);
    // Opened with the right key, so only the damage can make it fail.
    Result<std::string> plain = readAll(path, Certificates::Get().Key("rsa"));
    ASSERT_FALSE(plain.ok());
    EXPECT_TRUE(strings::StartsWith(plain.status().message(), "read sealed bundle " + path + ": "))
        << plain.status().message();
    EXPECT_TRUE(strings::Contains(plain.status().message(), k.error)) << plain.status().message();
  }
}

TEST_F(UnsealReaderTest, RefusesWhatIsNotASealedBundle) {
  // The plain zip has no CMS structure, so Open fails before any key is tried on it.
  auto reader = UnsealReader::Open(plain_path_, Certificates::Get().Key("rsa"));
  ASSERT_FALSE(reader.ok());
  EXPECT_TRUE(strings::StartsWith(reader.status().message(), "open sealed bundle " + plain_path_ + ": "))
      << reader.status().message();
}

}  // namespace
}  // namespace gleaner::seal
