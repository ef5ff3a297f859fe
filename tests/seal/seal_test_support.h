// Certificates and keys made with the `openssl` command line for the sealing tests, and the
// command-line tools that open what the tests seal. Made once per test program in a folder
// removed at its end; read-only afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/subprocess.h"
#include "seal/byte_stream.h"
#include "testing/run_tool.h"
#include "testing/temp_dir.h"

namespace gleaner::seal::testing {

// How one certificate is made: `openssl req -x509 -newkey <key>` with these extensions.
struct CertificateSpec {
  std::string name;
  std::string key;  // "rsa:2048", "ec:P-256", "ed25519"
  std::vector<std::string> extensions;
};

// Every certificate is valid from when it is made for this many days.
inline constexpr int kValidDays = 30;

inline const std::vector<CertificateSpec>& CertificateSpecs() {
  static const std::vector<CertificateSpec> kSpecs = {
      {"rsa", "rsa:2048", {"keyUsage=keyEncipherment,digitalSignature"}},
      {"ec", "ec:P-256", {"keyUsage=keyAgreement"}},
      {"rsa_plain", "rsa:2048", {}},  // no key usage stated
      {"rsa_signing", "rsa:2048", {"keyUsage=digitalSignature,nonRepudiation"}},
      {"rsa_agreement", "rsa:2048", {"keyUsage=keyAgreement"}},
      {"ec_encipherment", "ec:P-256", {"keyUsage=keyEncipherment"}},
      {"rsa_codesign", "rsa:2048", {"extendedKeyUsage=codeSigning"}},
      {"rsa_server", "rsa:2048", {"keyUsage=keyEncipherment", "extendedKeyUsage=serverAuth"}},
      {"rsa_weak", "rsa:1024", {}},
      {"ed25519", "ed25519", {}},
  };
  return kSpecs;
}

// The certificates of CertificateSpecs(): `<name>.pem` and `<name>.key` in one folder, each made
// when a test first asks for it (every test runs in a process of its own under CTest). A
// certificate that cannot be made fails the test that asked for it.
class Certificates {
 public:
  static Certificates& Get() {
    static Certificates certificates;
    return certificates;
  }
  std::string Cert(const std::string& name) { return made(name) + ".pem"; }
  std::string Key(const std::string& name) { return made(name) + ".key"; }

 private:
  Certificates() = default;
  // The path of `name` without its extension, made first when needed.
  std::string made(const std::string& name) {
    const std::string base = (dir_.path() / name).string();
    if (made_.insert(name).second) make(name, base);
    return base;
  }
  void make(const std::string& name, const std::string& base) {
    auto spec = std::find_if(CertificateSpecs().begin(), CertificateSpecs().end(),
                             [&](const CertificateSpec& s) { return s.name == name; });
    if (spec == CertificateSpecs().end()) {
      ADD_FAILURE() << "no certificate " << name;
      return;
    }
    std::vector<std::string> argv = {"openssl", "req",
                                     "-x509",   "-nodes",
                                     "-subj",   "/CN=" + name + "/O=Gleaner Test",
                                     "-days",   std::to_string(kValidDays),
                                     "-keyout", base + ".key",
                                     "-out",    base + ".pem"};
    if (spec->key.rfind("ec:", 0) == 0) {
      argv.insert(argv.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:" + spec->key.substr(3)});
    } else {
      argv.insert(argv.end(), {"-newkey", spec->key});
    }
    for (const std::string& e : spec->extensions) argv.insert(argv.end(), {"-addext", e});
    std::string error;
    if (!gleaner::testing::RunTool(argv, 1, std::chrono::seconds(60), false, &error))
      ADD_FAILURE() << "certificate " << name << ": " << error;
  }
  gleaner::testing::TempDir dir_;
  std::set<std::string> made_;
};

// `size` pseudo-random bytes (the same for the same seed).
inline std::string RandomBytes(size_t size, unsigned seed = 1) {
  std::mt19937_64 gen(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = gen();
    for (size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = static_cast<char>(v >> (8 * j));
  }
  return out;
}

// Opens `sealed` with `openssl cms -decrypt -inform DER` as the recipient `name` into `out`.
inline bool OpensslDecrypt(const std::string& sealed, const std::string& name, const std::string& out,
                           std::string* error) {
  Certificates& c = Certificates::Get();
  return gleaner::testing::RunTool({"openssl", "cms", "-decrypt", "-inform", "DER", "-in", sealed, "-recip",
                                    c.Cert(name), "-inkey", c.Key(name), "-out", out},
                                   1, std::chrono::seconds(120), true, error);
}

// Runs `argv` and returns its standard output; fails the test when it does not succeed.
inline std::string Output(const std::vector<std::string>& argv) {
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(120);
  auto r = platform::NewPosixCommandRunner()->Run(argv, options);
  EXPECT_TRUE(r.ok()) << r.status().message();
  if (!r.ok()) return "";
  EXPECT_TRUE(r->Succeeded()) << argv[0] << ": " << r->Describe() << ": " << r->err;
  return r->out;
}

// A source of the bytes of a string.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t size) override {
    size_t n = std::min(size, data_.size() - at_);
    std::copy_n(data_.data() + at_, n, buf);
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t at_ = 0;
};

// A sink that keeps what it is given in `out`.
class StringSink : public ByteSink {
 public:
  Status Write(std::string_view data) override {
    out.append(data);
    return Status::Ok();
  }
  std::string out;
};

}  // namespace gleaner::seal::testing
