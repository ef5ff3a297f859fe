// A test update service on 127.0.0.1 (an HttpsServer under "/svc"): it answers the release query
// "/svc//assets/latest" with a list the test sets, records the "Code" headers it receives, and
// serves release files under "/svc/files/", each with its release statement ("<name>.statement",
// written as a publisher writes it) and the statement's detached CMS signature
// ("<name>.statement.sig") made with the openssl tool by a test signing CA: by the publisher's
// code-signing certificate, or, for the bad cases, by one with another organisation, one without
// the code-signing usage, or one from a CA nobody trusts. A file can be made to stall half-way,
// and a test can act when a file is asked for. Handlers run on the server's threads; the
// accessors are thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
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

// What a release statement says.
struct StatementFields {
  std::string name = "gleaner";
  std::string version;
  std::string os = "linux";
  std::string arch = "amd64";
  int64_t size = 0;
  std::string sha256;
};

class UpdateService {
 public:
  // Makes the signing CA and certificates; a failure shows in Start() and error().
  UpdateService();
  ~UpdateService();  // releases stalled transfers first
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // Starts the server (routes for the query and the files). False with error() when it could not.
  bool Start();

  // The release query's answer (status 200 unless given).
  void SetReleases(std::string json, int status = 200);
  // The statement of `content` as release `version` of gleaner for linux/amd64.
  static StatementFields StatementOf(const std::string& version, const std::string& content);
  // The statement's text, line by line as the README tells publishers to write it.
  static std::string StatementText(const StatementFields& fields);

  // Serves a release: `content` at files/<name>, the text of `statement` at
  // files/<name>.statement and a signature by `signer` over that text at
  // files/<name>.statement.sig. Returns the path "/files/<name>" for a release's "path"; empty,
  // with error(), on failure.
  std::string AddRelease(const std::string& name, const std::string& content,
                         const StatementFields& statement, Signer signer = Signer::kPublisher);

  // Serves `content` at files/<name> as it is (a statement that is not the one signed, say).
  void PutFile(const std::string& name, const std::string& content);

  // Calls `hook` with the file's name whenever a file is asked for, before answering; nothing:
  // no hook.
  void OnFileRequest(std::function<void(const std::string& name)> hook);
  // From now on files/<name> is sent as its first half, and then the transfer stalls until
  // ReleaseStalls() (or 60 seconds) and breaks off.
  void StallFile(const std::string& name);
  // Waits until a transfer is stalled, or `max` has passed; returns whether one is.
  bool WaitForStall(std::chrono::seconds max = std::chrono::seconds(60));
  // Ends the stalls (waiting, bounded, until their handlers have left) and stalls no file any
  // more; no hook either.
  void ReleaseStalls();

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
  // The DER signature by `signer` over `content`; empty, with error_, on failure.
  std::string sign(const std::string& content, Signer signer);
  // In a handler: blocks until the stalls are released or 60 seconds have passed.
  void stall();

  TempDir dir_;
  std::string error_;
  mutable std::mutex mu_;
  std::string releases_ = "[]";
  int releases_status_ = 200;
  std::vector<std::string> codes_;
  int requests_ = 0;
  std::map<std::string, std::string> files_;  // name -> content
  std::function<void(const std::string&)> on_file_request_;
  std::set<std::string> stalled_files_;
  std::condition_variable stall_cv_;
  int active_stalls_ = 0;
  int64_t stall_generation_ = 0;  // raised by each release
  int signatures_ = 0;            // signatures made, for their files' names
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
  // Releases stalled transfers and removes the file hook.
  void TearDown() override;

  static UpdateService& service() { return *suite_service_; }

 private:
  static inline UpdateService* suite_service_ = nullptr;
  static inline bool started_ = false;
};

}  // namespace gleaner::testing
