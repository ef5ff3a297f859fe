// A test update service on 127.0.0.1 (an HttpsServer under "/svc"): it answers the release query
// "/svc//assets/latest" with a list the test sets, records the "Code" headers it receives, and
// serves release files under "/svc/files/" with detached CMS signatures beside them ("<name>.sig")
// made with the openssl tool by a test signing CA: by the publisher's code-signing certificate,
// or, for the bad cases, by one with another organisation, one without the code-signing usage, or
// one from a CA nobody trusts. Handlers run on the server's threads; the accessors are
// thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/https_server.h"
#include "testing/temp_dir.h"

namespace gleaner::testing {

enum class Signer {
  kPublisher,          // O=kTestPublisher, code signing, issued by the signing CA
  kOtherOrganisation,  // O=Someone Else, otherwise the same
  kNoCodeSigning,      // O=kTestPublisher, issued by the signing CA, no extended key usage
  kUntrustedCA,        // O=kTestPublisher, code signing, issued by a CA not in signing_ca_file()
};

inline constexpr const char* kTestPublisher = "Gleaner Test Publisher";

class UpdateService {
 public:
  // Makes the signing CA and certificates; a failure shows in Start() and error().
  UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // Starts the server (routes for the query and the files). False with error() when it could not.
  bool Start();

  // The release query's answer (status 200 unless given).
  void SetReleases(std::string json, int status = 200);
  // Serves `content` at files/<name>, and at files/<name>.sig a signature by `signer` over
  // `content` (or over `signed_content` when given: a file that does not match its signature).
  // Returns the path "/files/<name>" for a release's "path"; empty, with error(), on failure.
  std::string AddFile(const std::string& name, const std::string& content, Signer signer = Signer::kPublisher,
                      const std::string* signed_content = nullptr);

  // Serves `content` at files/<name> as it is (a signature file that is not one, for example).
  void PutFile(const std::string& name, const std::string& content);

  // A release list with one entry: version, "linux", "amd64", "gleaner", `path`, `size`.
  static std::string OneRelease(const std::string& version, const std::string& path, int64_t size,
                                const std::string& changelog = "");

  // "https://127.0.0.1:<port>/svc"
  std::string base_url() const { return https_.base_url() + "/svc"; }
  // The TLS CA to trust (GLEANER_CA_FILE) and the signing CA (GLEANER_SIGNING_CA_FILE).
  std::string ca_file() const { return https_.ca_file(); }
  std::string signing_ca_file() const;
  // The environment entries that point the tool at this service.
  std::vector<std::string> Environment() const;

  // The decoded "Code" headers of the release queries received so far, in order.
  std::vector<std::string> Codes() const;
  // How many requests of any kind reached the service.
  int Requests() const;
  const std::string& error() const { return error_; }

  HttpsServer& https() { return https_; }

 private:
  bool sign(const std::string& content_path, const std::string& sig_path, Signer signer);

  TempDir dir_;
  std::string error_;
  mutable std::mutex mu_;
  std::string releases_ = "[]";
  int releases_status_ = 200;
  std::vector<std::string> codes_;
  int requests_ = 0;
  std::map<std::string, std::string> files_;  // name -> content
  // Last, so that it is destroyed first: its handler threads end before the members they use go.
  HttpsServer https_;
};

// A fixture whose test suite shares one started UpdateService, since making its certificates takes
// a while. Tests that override SetUp call UpdateServiceTest::SetUp first.
class UpdateServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // Fails the test when the service did not start; otherwise answers with an empty release list.
  void SetUp() override;

  static UpdateService& service() { return *suite_service_; }

 private:
  static inline UpdateService* suite_service_ = nullptr;
  static inline bool started_ = false;
};

}  // namespace gleaner::testing
