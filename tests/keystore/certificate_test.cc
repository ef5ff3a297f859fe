/*
 * Checks ParseCertificate against DER certificates made with the OpenSSL command line in a
 * temporary directory: a self-signed certificate with extensions, and a version 1 certificate that
 * it signs. The test reads names, issuer, version and validity from the parsed results. It then
 * feeds damaged byte strings and expects each one to fail with a non-empty message. Trailing bytes
 * after a valid certificate must give a fixed message.
 */
#include "keystore/certificate.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "testing/https_server.h"
#include "testing/temp_dir.h"

namespace gleaner::keystore {
namespace {

using namespace std::chrono;

TEST(CertificateTest, NamesValidityAndVersion) {
  testing::TempDir dir;
  const std::string d = dir.str();
  std::string err;
  // A version 3 certificate (with extensions) and a version 1 certificate signed by it.
  ASSERT_TRUE(
      testing::RunOpenSSL({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "30", "-utf8",
                           "-subj", "/C=US/O=Ostrand, Inc./OU=Zürich Lab/CN=Test CA", "-outform", "PEM"},
                          &err))
      << err;
  // The parser takes DER, so the PEM output of the previous step is converted.
  ASSERT_TRUE(
      testing::RunOpenSSL({"x509", "-in", d + "/ca.pem", "-outform", "DER", "-out", d + "/ca.der"}, &err))
      << err;
  ASSERT_TRUE(
      testing::RunOpenSSL({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", d + "/leaf.key", "-out", d + "/leaf.csr", "-subj", "/CN=leaf+UID=42"},
                          &err))
      << err;
  // Signing the request with x509 -req and no extension options gives a version 1 certificate,
  // which the leaf check below expects.
  ASSERT_TRUE(testing::RunOpenSSL(
      {"x509", "-req", "-in", d + "/leaf.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
       "-CAcreateserial", "-days", "2", "-outform", "DER", "-out", d + "/leaf.der"},
      &err))
      << err;

  // Truncated to whole seconds to match certificate time precision; the five-minute slack on
  // NotBefore allows for clock skew between OpenSSL and this process.
  const auto now = floor<seconds>(system_clock::now());
  auto ca = ParseCertificate(testing::ReadFile(dir.path() / "ca.der"));
  ASSERT_TRUE(ca.ok()) << ca.status().message();
  // The components come in the reverse order of the -subj argument, and the comma inside the
  // organization is escaped with a backslash.
  EXPECT_EQ(ca->Subject, "CN=Test CA,OU=Zürich Lab,O=Ostrand\\, Inc.,C=US");
  EXPECT_EQ(ca->Issuer, ca->Subject);
  EXPECT_EQ(ca->Version, 3);
  EXPECT_LE(ca->NotBefore, now + minutes(5));
  EXPECT_EQ(ca->NotAfter - ca->NotBefore, days(30));

  auto leaf = ParseCertificate(testing::ReadFile(dir.path() / "leaf.der"));
  ASSERT_TRUE(leaf.ok()) << leaf.status().message();
  EXPECT_EQ(leaf->Version, 1);
  EXPECT_EQ(leaf->Issuer, ca->Subject);
  // Only a substring is checked, so any rendering of the multi-valued name with UID passes.
  EXPECT_TRUE(strings::Contains(leaf->Subject, "CN=leaf")) << leaf->Subject;

  const std::string der = testing::ReadFile(dir.path() / "ca.der");
  // Empty input, plain text, a certificate missing its last byte, and ten repeated SEQUENCE tags
  // must all be rejected.
  const std::string kBad[] = {"", "abc", der.substr(0, der.size() - 1), std::string(10, '\x30')};
  for (const auto& bytes : kBad) {
    auto r = ParseCertificate(bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.status().message().empty());
  }
  // Extra bytes after a complete certificate get their own message instead of being ignored.
  auto trailing = ParseCertificate(der + "xx");
  ASSERT_FALSE(trailing.ok());
  EXPECT_EQ(trailing.status().message(), "x509: trailing data");
}

}  // namespace
}  // namespace gleaner::keystore
