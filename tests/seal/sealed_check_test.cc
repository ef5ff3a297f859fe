/*
 * Tests for VerifySealed, which checks that a sealed stream has the structure expected for a given
 * cipher, plain size and recipient list and returns its length, and for EnvelopeReader's limits on
 * what it reads before the content. Sealed bytes come from SealStream over seeded random input,
 * and recipients are loaded from the shared test certificates. Each refusal is checked against its
 * exact error message, so changing a message or a size changes these tests.
 */
#include "seal/sealed_check.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "seal/envelope_reader.h"
#include "seal/seal_test_support.h"
#include "testing/temp_dir.h"

namespace gleaner::seal {
namespace {

using testing::Certificates;
using testing::StringSink;
using testing::StringSource;

// The error strings below spell out 300000 and 300001, so changing this size means changing those
// messages too.
constexpr size_t kPlainSize = 300000;

std::vector<Recipient> recipientsOf(const std::vector<std::string>& names) {
  std::vector<Recipient> out;
  for (const std::string& n : names) {
    const std::string path = Certificates::Get().Cert(n);  // made before the time is taken
    Result<Recipient> r = LoadRecipient(path, std::chrono::system_clock::now());
    EXPECT_TRUE(r.ok()) << r.status().message();
    // A certificate that fails to load is dropped after a failed expectation, so the list can be
    // shorter than `names`.
    if (r.ok()) out.push_back(*r);
  }
  return out;
}

// `plain_size` bytes sealed for `names` with `cipher`.
std::string sealed(ContentCipher cipher, const std::vector<std::string>& names,
                   size_t plain_size = kPlainSize) {
  // The default seed is used, so every call seals the same plain bytes.
  StringSource plain(testing::RandomBytes(plain_size));
  StringSink out;
  SealOptions options;
  options.cipher = cipher;
  // The stated size must match what the source gives; SealStream refuses a different size.
  Result<int64_t> written =
      SealStream(plain, static_cast<int64_t>(plain_size), out, recipientsOf(names), options);
  EXPECT_TRUE(written.ok()) << written.status().message();
  return out.out;
}

// Passes the expected cipher, plain size and recipients, and returns the verified length or the
// first refusal.
Result<int64_t> verify(const std::string& bytes, ContentCipher cipher, const std::vector<std::string>& names,
                       size_t plain_size = kPlainSize) {
  StringSource source(bytes);
  return VerifySealed(source, cipher, static_cast<int64_t>(plain_size), recipientsOf(names));
}

TEST(VerifySealedTest, AcceptsWhatWasSealedForTheseBytesAndRecipients) {
  for (ContentCipher cipher : {ContentCipher::kAes256Gcm, ContentCipher::kAes256Cbc}) {
    const std::string bytes = sealed(cipher, {"rsa", "ec"});
    // The recipients are listed in the other order from the sealing, so matching does not depend
    // on their order.
    Result<int64_t> size = verify(bytes, cipher, {"ec", "rsa"});
    ASSERT_TRUE(size.ok()) << size.status().message();
    // The verified length is the whole sealed stream, from its first byte to its last.
    EXPECT_EQ(*size, static_cast<int64_t>(bytes.size()));
  }
}

TEST(VerifySealedTest, RefusesAnythingElse) {
  const std::string gcm = sealed(ContentCipher::kAes256Gcm, {"rsa"});
  const std::string cbc = sealed(ContentCipher::kAes256Cbc, {"rsa"});
  gleaner::testing::TempDir dir;
  const std::string content = dir.Write("content", "signed text").string();
  // A valid CMS structure of another content type: a DER SignedData that openssl makes over a
  // small file.
  const std::string signature =
      testing::Output({"openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", content, "-signer",
                       Certificates::Get().Cert("rsa"), "-inkey", Certificates::Get().Key("rsa")});
  struct Case {
    const char* what;
    std::string bytes;
    ContentCipher cipher;
    std::vector<std::string> recipients;
    size_t plain_size;
    std::string error;
  };
  // "A recipient missing" and "another recipient" differ in kind: the first expects more recipient
  // infos than were sealed, the second has the right count for the wrong certificate. The three
  // cuts stop the input at the end, in the content and in the recipient infos. The trailing byte
  // is reported at gcm.size(), the first offset past the structure.
  const Case kCases[] = {
      {"CBC where GCM was asked for",
       cbc,
       ContentCipher::kAes256Gcm,
       {"rsa"},
       kPlainSize,
       "the structure is EnvelopedData, not AuthEnvelopedData"},
      {"GCM where CBC was asked for",
       gcm,
       ContentCipher::kAes256Cbc,
       {"rsa"},
       kPlainSize,
       "the structure is AuthEnvelopedData, not EnvelopedData"},
      {"another size",
       gcm,
       ContentCipher::kAes256Gcm,
       {"rsa"},
       kPlainSize + 1,
       "the encrypted content is 300000 bytes, not 300001"},
      {"a recipient missing",
       gcm,
       ContentCipher::kAes256Gcm,
       {"rsa", "ec"},
       kPlainSize,
       "1 recipient infos for 2 recipients"},
      {"another recipient",
       gcm,
       ContentCipher::kAes256Gcm,
       {"ec"},
       kPlainSize,
       "no recipient info for O=Gleaner Test,CN=ec"},
      {"cut short",
       gcm.substr(0, gcm.size() - 1),
       ContentCipher::kAes256Gcm,
       {"rsa"},
       kPlainSize,
       "the structure ends early"},
      {"cut in the content",
       gcm.substr(0, gcm.size() / 2),
       ContentCipher::kAes256Gcm,
       {"rsa"},
       kPlainSize,
       "the structure ends early"},
      {"cut in the recipients",
       gcm.substr(0, 100),
       ContentCipher::kAes256Gcm,
       {"rsa"},
       kPlainSize,
       "the structure ends early"},
      {"a byte after it",
       gcm + "x",
       ContentCipher::kAes256Gcm,
       {"rsa"},
       kPlainSize,
       "bytes follow the structure at byte " + std::to_string(gcm.size())},
      {"empty", "", ContentCipher::kAes256Gcm, {"rsa"}, kPlainSize, "the structure ends early"},
      {"a signature",
       signature,
       ContentCipher::kAes256Gcm,
       {"rsa"},
       kPlainSize,
       "not a CMS enveloped structure: its content type is pkcs7-signedData"},
      {"a zip",
       "PK\x03\x04" + std::string(100, 'z'),
       ContentCipher::kAes256Gcm,
       {"rsa"},
       kPlainSize,
       "not a CMS enveloped structure: no ContentInfo sequence at byte 0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Result<int64_t> size = verify(c.bytes, c.cipher, c.recipients, c.plain_size);
    // ASSERT stops the loop at the first case that is wrongly accepted, so its message is not
    // compared.
    ASSERT_FALSE(size.ok());
    EXPECT_EQ(size.status().message(), c.error);
  }
}

// The start of an AuthEnvelopedData up to its recipient infos, whose encoding follows.
std::string envelopeStart() {
  // The explicit length is needed because the literal holds a zero byte; a plain C-string
  // constructor would stop at the first zero.
  return std::string(
      "\x30\x80\x06\x0b\x2a\x86\x48\x86\xf7\x0d\x01\x09\x10\x01\x17\xa0\x80\x30\x80\x02\x01\x00", 22);
}

TEST(EnvelopeReaderTest, BoundsWhatItHoldsAndHowDeepItGoes) {
  std::string deep = envelopeStart();
  // Each appended pair opens one more nested set of indefinite length, two levels more than the
  // bound allows.
  for (int i = 0; i < kMaxEnvelopeDepth + 2; ++i) deep += std::string("\x31\x80", 2);
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  // Each error offset of 22 equals the length of envelopeStart(), so every bad header sits where
  // the recipient infos begin. The 100 zero bytes after `deep` make the depth bound, not the end
  // of the input, stop the reader.
  const Case kCases[] = {
      {"recipient infos beyond the bound", envelopeStart() + std::string("\x31\x83\x20\x00\x00", 5),
       "the recipient information is too large"},
      {"nesting beyond the bound", deep + std::string(100, '\0'), "nesting deeper than 32 at byte 88"},
      {"a tag above 30", envelopeStart() + std::string("\x3f\x01\x01", 3),
       "a tag above 30 at byte 22 is not supported"},
      {"a length of nine digits", envelopeStart() + std::string("\x31\x89", 2) + std::string(9, '\x01'),
       "bad length at byte 22"},
      {"an indefinite primitive", envelopeStart() + std::string("\x04\x80", 2), "bad length at byte 22"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    StringSource source(c.bytes);
    EnvelopeReader reader(source);
    // Every case fails within ReadHeader, before any content is read.
    Status s = reader.ReadHeader();
    EXPECT_EQ(s.message(), c.error);
  }
}

}  // namespace
}  // namespace gleaner::seal
