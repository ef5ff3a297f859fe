#include "testing/update_service.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/json.h"

namespace gleaner::testing {
namespace {

constexpr const char* kCodeSigning =
    "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n";
constexpr const char* kNoUsage = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n";

struct signerSpec {
  Signer signer;
  const char* name;
  const char* organisation;
  const char* ca;
  const char* extensions;
};
const signerSpec kSigners[] = {
    {Signer::kPublisher, "publisher", kTestPublisher, "signing-ca", kCodeSigning},
    {Signer::kOtherOrganisation, "other-org", "Someone Else", "signing-ca", kCodeSigning},
    {Signer::kNoCodeSigning, "no-eku", kTestPublisher, "signing-ca", kNoUsage},
    {Signer::kUntrustedCA, "untrusted", kTestPublisher, "rogue-ca", kCodeSigning},
};

const signerSpec& specOf(Signer signer) {
  for (const signerSpec& s : kSigners) {
    if (s.signer == signer) return s;
  }
  return kSigners[0];
}

}  // namespace

UpdateService::UpdateService() {
  const auto d = dir_.path();
  auto path = [&](const std::string& name) { return (d / name).string(); };
  for (const char* ca : {"signing-ca", "rogue-ca"}) {
    if (!RunOpenSSL(
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             path(std::string(ca) + ".key"), "-out", path(std::string(ca) + ".pem"), "-days", "2", "-subj",
             std::string("/O=") + kTestPublisher + "/CN=Gleaner Test " + ca, "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
            &error_))
      return;
  }
  for (const signerSpec& s : kSigners) {
    const std::string name = s.name;
    const std::string ext = dir_.Write(name + ".ext", s.extensions).string();
    const std::string ca = s.ca;
    if (!RunOpenSSL({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     path(name + ".key"), "-out", path(name + ".csr"), "-subj",
                     std::string("/O=") + s.organisation + "/CN=Gleaner Releases"},
                    &error_) ||
        !RunOpenSSL({"x509", "-req", "-in", path(name + ".csr"), "-CA", path(ca + ".pem"), "-CAkey",
                     path(ca + ".key"), "-CAcreateserial", "-out", path(name + ".pem"), "-days", "2",
                     "-extfile", ext},
                    &error_))
      return;
  }
}

std::string UpdateService::signing_ca_file() const { return (dir_.path() / "signing-ca.pem").string(); }

std::vector<std::string> UpdateService::Environment() const {
  return {"GLEANER_UPDATE_URL=" + base_url(), "GLEANER_CA_FILE=" + ca_file(),
          "GLEANER_SIGNING_CA_FILE=" + signing_ca_file(),
          std::string("GLEANER_UPDATE_PUBLISHER=") + kTestPublisher};
}

bool UpdateService::Start() {
  if (!error_.empty()) return false;
  httplib::Server& s = https_.server();
  s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_++;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.Get("/svc//assets/latest", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu_);
    if (req.has_header("Code")) {
      auto decoded = base64::Decode(req.get_header_value("Code"));
      codes_.push_back(decoded ? *decoded : "<not base64>");
    }
    res.status = releases_status_;
    res.set_content(releases_, "application/json");
  });
  s.Get(R"(/svc/files/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = files_.find(req.matches[1]);
    if (it == files_.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  });
  if (!https_.Start()) {
    error_ = https_.error();
    return false;
  }
  return true;
}

void UpdateService::SetReleases(std::string json, int status) {
  std::lock_guard<std::mutex> lock(mu_);
  releases_ = std::move(json);
  releases_status_ = status;
}

bool UpdateService::sign(const std::string& content_path, const std::string& sig_path, Signer signer) {
  const std::string name = specOf(signer).name;
  return RunOpenSSL(
      {"cms", "-sign", "-binary", "-in", content_path, "-signer", (dir_.path() / (name + ".pem")).string(),
       "-inkey", (dir_.path() / (name + ".key")).string(), "-outform", "DER", "-out", sig_path},
      &error_);
}

std::string UpdateService::AddFile(const std::string& name, const std::string& content, Signer signer,
                                   const std::string* signed_content) {
  const std::string signed_path =
      dir_.Write("signed-" + name, signed_content ? *signed_content : content).string();
  const std::string sig_path = (dir_.path() / ("signed-" + name + ".sig")).string();
  if (!sign(signed_path, sig_path, signer)) return "";
  std::lock_guard<std::mutex> lock(mu_);
  files_[name] = content;
  files_[name + ".sig"] = ReadFile(sig_path);
  return "/files/" + name;
}

void UpdateService::PutFile(const std::string& name, const std::string& content) {
  std::lock_guard<std::mutex> lock(mu_);
  files_[name] = content;
}

std::string UpdateService::OneRelease(const std::string& version, const std::string& path, int64_t size,
                                      const std::string& changelog) {
  json::ordered release = {{"version", version},    {"arch", "amd64"}, {"os", "linux"},
                           {"name", "gleaner"},     {"path", path},    {"size", size},
                           {"changelog", changelog}};
  return json::Compact(json::ordered::array({release}));
}

std::vector<std::string> UpdateService::Codes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return codes_;
}

int UpdateService::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void UpdateServiceTest::SetUpTestSuite() {
  suite_service_ = new UpdateService();
  started_ = suite_service_->Start();
}

void UpdateServiceTest::TearDownTestSuite() {
  delete suite_service_;
  suite_service_ = nullptr;
}

void UpdateServiceTest::SetUp() {
  ASSERT_TRUE(started_) << suite_service_->error();
  suite_service_->SetReleases("[]");
}

}  // namespace gleaner::testing
