/*
 * Tests DecodeNoPass, which reads a Java keystore stream without the store password. One test
 * builds stores with keytool and checks every entry's fields. It also checks that other formats
 * are rejected with the format error, and cuts a chained store at chosen offsets. The other tests
 * assemble stores byte by byte with big-endian helpers to reach layouts keytool cannot write. The
 * cases show that damage inside the last entry's chain or the digest still decodes, keeping the
 * complete certificates. Damage before that point fails the whole store with kInvalidFormat.
 */
#include "keystore/keystore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/keytool.h"
#include "testing/temp_dir.h"

namespace gleaner::keystore {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Wraps the bytes in a string stream so truncated and hand-made stores go through the same decoder
// path as files.
Result<KeyStore> decodeBytes(const std::string& bytes) {
  std::istringstream in(bytes);
  return DecodeNoPass(in);
}

// Binary mode keeps the bytes unchanged on every platform.
Result<KeyStore> decodeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return DecodeNoPass(in);
}

// Stores made by keytool: an expired and a valid private key with a trusted certificate
// (store.jks), a private key whose chain holds its issuer (chain.jks), and a PKCS #12 store.
// One test, because making them takes a dozen JVM starts.
bool makeStores(const fs::path& d, std::string* err) {
  const std::string pass = testing::kStorePassword;
  // Each step writes its failure text to err; the && chain below stops at the first step that
  // fails, so err describes that step.
  auto kt = [&](std::vector<std::string> args) { return testing::RunKeytool(args, err); };
  const std::string store = (d / "store.jks").string(), chain = (d / "chain.jks").string();
  const std::string issuer = (d / "issuer.jks").string(), issuer_der = (d / "issuer.der").string();
  // The leaf's request is signed by the issuer, and the issuer certificate is imported into
  // chain.jks first so keytool accepts the reply as a two-certificate chain. The issuer entry is
  // then deleted, leaving only the leaf entry that checkTruncations expects.
  return testing::AddKeyPair(store, "expired", "CN=old-agent,O=Ostrand Test", "-3d", 2, err) &&
         testing::AddKeyPair(store, "valid", "CN=agent,O=Ostrand Test", "", 365, err) &&
         kt({"-exportcert", "-keystore", store, "-storepass", pass, "-alias", "valid", "-file",
             (d / "valid.der").string()}) &&
         kt({"-genkeypair", "-keystore", issuer, "-storetype", "JKS", "-storepass", pass, "-keypass", pass,
             "-alias", "issuer", "-keyalg", "EC", "-dname", "CN=Test Issuer,O=Ostrand Test", "-ext", "bc:c",
             "-validity", "30"}) &&
         kt({"-exportcert", "-keystore", issuer, "-storepass", pass, "-alias", "issuer", "-file",
             issuer_der}) &&
         kt({"-importcert", "-noprompt", "-keystore", store, "-storepass", pass, "-alias", "trusted", "-file",
             issuer_der}) &&
         testing::AddKeyPair(chain, "leaf", "CN=leaf,O=Ostrand Test", "", 30, err) &&
         kt({"-certreq", "-keystore", chain, "-storepass", pass, "-alias", "leaf", "-file",
             (d / "leaf.csr").string()}) &&
         kt({"-gencert", "-keystore", issuer, "-storepass", pass, "-alias", "issuer", "-infile",
             (d / "leaf.csr").string(), "-outfile", (d / "leaf.pem").string(), "-rfc"}) &&
         kt({"-importcert", "-noprompt", "-keystore", chain, "-storepass", pass, "-alias", "issuer", "-file",
             issuer_der}) &&
         kt({"-importcert", "-noprompt", "-keystore", chain, "-storepass", pass, "-alias", "leaf", "-file",
             (d / "leaf.pem").string()}) &&
         kt({"-delete", "-keystore", chain, "-storepass", pass, "-alias", "issuer"}) &&
         kt({"-genkeypair", "-keystore", (d / "store.p12").string(), "-storetype", "PKCS12", "-storepass",
             pass, "-alias", "agent", "-keyalg", "EC", "-dname", "CN=agent"});
}

// store.jks must hold exactly the two key pairs and the trusted issuer.
void checkEntries(const fs::path& d) {
  auto ks = decodeFile(d / "store.jks");
  ASSERT_TRUE(ks.ok()) << ks.status().message();
  ASSERT_EQ(ks->size(), 3u);
  const auto now = system_clock::now();
  for (const char* alias : {"expired", "valid"}) {
    ASSERT_TRUE(ks->count(alias)) << alias;
    const auto* e = std::get_if<PrivateKeyEntry>(&ks->at(alias));
    ASSERT_NE(e, nullptr) << alias;
    // PrivKey stays empty even though the store holds key bytes, as the hand-made test also shows.
    EXPECT_TRUE(e->PrivKey.empty());
    ASSERT_EQ(e->CertChain.size(), 1u) << alias;
    EXPECT_EQ(e->CertChain[0].Type, "X.509");
    // Creation dates are set when keytool runs, so they must lie within 30 minutes of now.
    EXPECT_LT(abs(duration_cast<minutes>(e->CreationDate - now).count()), 30) << alias;
  }
  EXPECT_EQ(std::get<PrivateKeyEntry>(ks->at("valid")).CertChain[0].Content,
            testing::ReadFile(d / "valid.der"));
  const auto* t = std::get_if<TrustedCertificateEntry>(&ks->at("trusted"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Certificate.Type, "X.509");
  EXPECT_EQ(t->Certificate.Content, testing::ReadFile(d / "issuer.der"));
}

void checkOtherFormats(const fs::path& d) {
  // A PKCS #12 store, a bare DER certificate and a PEM certificate all give the same message.
  for (const char* name : {"store.p12", "valid.der", "leaf.pem"}) {
    auto ks = decodeFile(d / name);
    ASSERT_FALSE(ks.ok()) << name;
    EXPECT_EQ(ks.status().message(), "keystore: invalid keystore format") << name;
  }
}

void checkTruncations(const fs::path& d) {
  const std::string whole = testing::ReadFile(d / "chain.jks");
  const std::string issuer_der = testing::ReadFile(d / "issuer.der");
  // Ensures the offsets computed below cannot wrap below zero.
  ASSERT_GT(whole.size(), 20 + issuer_der.size());
  auto full = decodeBytes(whole);
  ASSERT_TRUE(full.ok()) << full.status().message();
  ASSERT_EQ(full->size(), 1u);
  // The chain holds the leaf certificate first, then the issuer's.
  const auto& chain = std::get<PrivateKeyEntry>(full->at("leaf")).CertChain;
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[1].Content, issuer_der);

  // The last certificate of the chain ends where the 20-byte digest begins; before it lie its
  // 4-byte length and its type text ("X.509" with a 2-byte length).
  const size_t entries_end = whole.size() - 20;
  // The 4 is the certificate length field and the 7 is the type text, a 2-byte length plus five
  // characters.
  const size_t second_cert_start = entries_end - issuer_der.size() - 4 - 7;
  struct Case {
    const char* name;
    size_t keep;
    int want_chain;  // -1: the store fails as a whole
  };
  // The protected-key offset is 12 header bytes + 4 tag + 2 alias length + 4 alias bytes + 8 date
  // + 4 key length, plus 10 bytes into the key. The alias offset lands 2 bytes into "leaf". Cuts
  // at or after the first certificate keep the entry with only the certificates that are complete.
  const Case kCases[] = {
      {"digest missing", entries_end, 2},
      {"digest damaged", whole.size(), 2},
      {"inside the second certificate", entries_end - 10, 1},
      {"inside the second certificate's type", second_cert_start + 3, 1},
      {"just after the first certificate", second_cert_start, 1},
      {"inside the first certificate", second_cert_start - 5, 0},
      {"inside the protected key", 12 + 4 + 2 + 4 + 8 + 4 + 10, -1},
      {"inside the alias", 12 + 4 + 2 + 2, -1},
      {"header only", 12, -1},
      {"magic only", 4, -1},
      {"empty", 0, -1},
  };
  for (const auto& c : kCases) {
    std::string bytes = whole.substr(0, c.keep);
    // Flipping bits in the last byte changes the digest but not the length, and decoding still
    // succeeds.
    if (std::string(c.name) == "digest damaged") bytes[bytes.size() - 1] ^= 0x55;
    auto ks = decodeBytes(bytes);
    if (c.want_chain < 0) {
      ASSERT_FALSE(ks.ok()) << c.name;
      EXPECT_EQ(ks.status().message(), kInvalidFormat) << c.name;
      continue;
    }
    ASSERT_TRUE(ks.ok()) << c.name << ": " << ks.status().message();
    EXPECT_EQ(std::get<PrivateKeyEntry>(ks->at("leaf")).CertChain.size(), static_cast<size_t>(c.want_chain))
        << c.name;
  }
}

TEST(KeytoolStoresTest, EntriesFormatsAndTruncations) {
  testing::TempDir dir;
  std::string err;
  ASSERT_TRUE(makeStores(dir.path(), &err)) << err;
  {
    SCOPED_TRACE("every entry without the password");
    checkEntries(dir.path());
  }
  {
    SCOPED_TRACE("other formats rejected");
    checkOtherFormats(dir.path());
  }
  {
    SCOPED_TRACE("truncated stores");
    checkTruncations(dir.path());
  }
}

// Hand-made stores for the layouts keytool cannot make.
std::string u16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }
// For example, u32(0x01020304) yields the bytes 01 02 03 04, high byte first.
std::string u32(uint32_t v) { return u16(static_cast<uint16_t>(v >> 16)) + u16(static_cast<uint16_t>(v)); }
std::string u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)) + u32(static_cast<uint32_t>(v)); }
// Strings are stored as a 2-byte length followed by the bytes.
std::string text(const std::string& s) { return u16(static_cast<uint16_t>(s.size())) + s; }
// Magic value, format version, entry count.
std::string header(uint32_t version, uint32_t count) { return u32(0xFEEDFEED) + u32(version) + u32(count); }
// Only version 2 certificates carry a type text; in version 1 they are a bare length and DER,
// which the decoder reports as type "X509".
std::string cert(uint32_t version, const std::string& der) {
  return (version == 2 ? text("X.509") : "") + u32(static_cast<uint32_t>(der.size())) + der;
}
// Tag 1 marks a private-key entry. count is passed separately from certs so a case can claim more
// certificates than follow.
std::string privateKey(const std::string& alias, uint64_t ms, const std::string& key,
                       const std::string& certs, uint32_t count) {
  return u32(1) + text(alias) + u64(ms) + u32(static_cast<uint32_t>(key.size())) + key + u32(count) + certs;
}
// Tag 2 marks a trusted entry, which holds exactly one certificate.
std::string trusted(const std::string& alias, uint64_t ms, const std::string& c) {
  return u32(2) + text(alias) + u64(ms) + c;
}
// Any 20 bytes work, since a damaged digest still decodes.
const std::string kDigest(20, '\x11');

TEST(HandMadeStoresTest, VersionOneCertificatesAreX509) {
  auto ks =
      decodeBytes(header(1, 2) + privateKey("agent", 0, "secret-key", cert(1, "DER1") + cert(1, "DER2"), 2) +
                  trusted("ca", 86400000, cert(1, "DER3")) + kDigest);
  ASSERT_TRUE(ks.ok()) << ks.status().message();
  const auto& pk = std::get<PrivateKeyEntry>(ks->at("agent"));
  EXPECT_EQ(pk.PrivKey, "");
  ASSERT_EQ(pk.CertChain.size(), 2u);
  EXPECT_EQ(pk.CertChain[0].Type, "X509");
  EXPECT_EQ(pk.CertChain[1].Content, "DER2");
  // A creation time of 0 is the start of 1970 in UTC (shown later in the local zone).
  EXPECT_EQ(pk.CreationDate, TimePoint(milliseconds(0)));
  const auto& ca = std::get<TrustedCertificateEntry>(ks->at("ca"));
  EXPECT_EQ(ca.Certificate.Type, "X509");
  EXPECT_EQ(ca.Certificate.Content, "DER3");
  // 86400000 ms is one day after the epoch, so January 2, 1970.
  EXPECT_EQ(ca.CreationDate, TimePoint(sys_days(1970y / January / 2)));
}

TEST(HandMadeStoresTest, Layouts) {
  struct Case {
    const char* name;
    std::string bytes;
    int want_entries;     // -1: fails with the format error
    int want_last_chain;  // chain length of alias "a", when it is a private key; -1 to skip
  };
  // A huge count in the last chain keeps the certificates actually present, and a huge length
  // keeps the complete ones before it. The same kind of damage in a non-final entry, or a huge
  // entry count with one entry, fails. A repeated alias leaves one entry holding the later, empty
  // chain.
  const Case kCases[] = {
      {"no entries", header(2, 0), 0, -1},
      {"wrong magic", u32(0xCECECECE) + u32(2) + u32(0), -1, -1},
      {"unknown tag", header(2, 1) + u32(3) + text("a") + u64(0), -1, -1},
      {"later alias replaces earlier",
       header(2, 2) + privateKey("a", 0, "", cert(2, "X"), 1) + privateKey("a", 5, "", "", 0) + kDigest, 1,
       0},
      {"version 3: private-key certificates unreadable", header(3, 1) + privateKey("a", 0, "", "", 2), 1, 0},
      {"version 3: trusted certificate unreadable", header(3, 1) + trusted("a", 0, u32(1) + "X"), -1, -1},
      {"absurd entry count", header(2, 0xFFFFFFFF) + privateKey("a", 0, "", "", 0), -1, -1},
      {"absurd alias length", header(2, 1) + u32(1) + u16(0xFFFF) + "ab", -1, -1},
      {"absurd key length", header(2, 1) + u32(1) + text("a") + u64(0) + u32(0xFFFFFFFF) + "key", -1, -1},
      {"absurd certificate length in the last chain",
       header(2, 1) + privateKey("a", 0, "", cert(2, "GOOD") + text("X.509") + u32(0xFFFFFFF0) + "short", 2),
       1, 1},
      {"absurd certificate count in the last chain",
       header(2, 1) + privateKey("a", 0, "", cert(2, "ONE") + cert(2, "TWO"), 0xFFFFFFFF), 1, 2},
      {"absurd type length", header(2, 1) + trusted("a", 0, u16(0xFFFF) + "X.5"), -1, -1},
      {"truncated chain of an entry that is not the last",
       header(2, 2) + privateKey("a", 0, "", cert(2, "ONE").substr(0, 5), 1), -1, -1},
  };
  for (const auto& c : kCases) {
    auto ks = decodeBytes(c.bytes);
    if (c.want_entries < 0) {
      ASSERT_FALSE(ks.ok()) << c.name;
      EXPECT_EQ(ks.status().message(), kInvalidFormat) << c.name;
      continue;
    }
    ASSERT_TRUE(ks.ok()) << c.name << ": " << ks.status().message();
    EXPECT_EQ(ks->size(), static_cast<size_t>(c.want_entries)) << c.name;
    if (c.want_last_chain >= 0) {
      EXPECT_EQ(std::get<PrivateKeyEntry>(ks->at("a")).CertChain.size(),
                static_cast<size_t>(c.want_last_chain))
          << c.name;
    }
  }
}

}  // namespace
}  // namespace gleaner::keystore
