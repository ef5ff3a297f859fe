/*
 * Checks LoadCaFile against each kind of path a CA bundle setting may name: a regular file, a link
 * to one, a FIFO, a folder, a link to a device, an oversized sparse file, a file with no
 * certificate and a missing path. Each case makes its entry under its own name in one temporary
 * folder, loads it into a fresh X509 store, and then either expects success or compares the whole
 * error text.
 */
#include "net/ca_bundle.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "base/strings.h"
#include "testing/https_server.h"
#include "testing/temp_dir.h"

namespace gleaner::net {
namespace {

namespace fs = std::filesystem;

// Bundles of every kind a setting may name; only a regular file of PEM certificates loads.
TEST(CaBundleTest, LoadsOnlyARegularFileOfCertificatesWithinTheCap) {
  testing::HttpsServer server;  // its test CA is a real bundle
  testing::TempDir dir;
  const std::string ca = testing::ReadFile(server.ca_file());
  ASSERT_TRUE(strings::Contains(ca, "BEGIN CERTIFICATE"));
  struct Case {
    const char* name;
    std::function<void(const fs::path& path)> make;
    std::string want;  // the cause after "can't load the CA certificates of <path>: "; empty: loads
  } cases[] = {
      {"bundle", [&](const fs::path& p) { dir.Write(p.filename(), ca + ca); }, ""},
      {"link to a bundle", [&](const fs::path& p) { fs::create_symlink(server.ca_file(), p); }, ""},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "<path>: not a regular file"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "<path>: not a regular file"},
      {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "<path>: not a regular file"},
      {"sparse",
       [&](const fs::path& p) { ASSERT_EQ(::truncate(dir.Write(p.filename(), "").c_str(), 5 << 20), 0); },
       "<path>: more than 4194304 bytes"},
      {"no certificate", [&](const fs::path& p) { dir.Write(p.filename(), "not a certificate\n"); },
       "no certificate in the file"},
      {"missing", [](const fs::path&) {}, "open <path>: No such file or directory"},
  };
  for (const auto& c : cases) {
    // The case name makes each path distinct, so no case sees another case's entry.
    const fs::path path = dir.path() / (std::string(c.name) + ".pem");
    c.make(path);
    // A new store for each case keeps certificates loaded by one case from counting for the next;
    // the deleter frees it at the end of each pass.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
    Status loaded = LoadCaFile(store.get(), path.string());
    if (c.want.empty()) {
      EXPECT_TRUE(loaded.ok()) << c.name << ": " << loaded.message();
      continue;
    }
    // The loader names the file in the prefix and again in the cause, so the <path> marker is
    // replaced by the real path. For example, the folder case expects "can't load the CA
    // certificates of D/folder.pem: D/folder.pem: not a regular file".
    EXPECT_EQ(loaded.message(), "can't load the CA certificates of " + path.string() + ": " +
                                    strings::ReplaceAll(c.want, "<path>", path.string()))
        << c.name;
  }
}

}  // namespace
}  // namespace gleaner::net
