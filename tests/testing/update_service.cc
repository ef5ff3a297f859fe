/*
 * Builds two self-signed CAs and four signer certificates in its temporary folder with the openssl
 * tool, then serves release queries and files over HTTPS from maps guarded by one mutex. Tests
 * fill the maps with AddRelease, PutFile and SetReleases, while handlers on server threads read
 * them, record Code headers and count requests. Stalled transfers block in stall() until
 * ReleaseStalls raises the generation. The fixture shares one started service per suite and resets
 * releases and stalls around each test.
 */
#include "testing/update_service.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/json.h"
#include "base/sha256.h"

namespace gleaner::testing {
namespace {

// Extension files for openssl x509 -extfile; kNoUsage is kCodeSigning without its extendedKeyUsage
// line.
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
  // Both CAs come first, since each signer is issued by one of them. The first openssl failure
  // leaves its message in error_ and stops here, and Start then reports it.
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
    // Key and request first, then the certificate signed by the row's CA; -CAcreateserial makes
    // the serial file on the first x509 call.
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

// Wakes any handler blocked in stall() before member destruction begins with https_.
UpdateService::~UpdateService() { ReleaseStalls(); }

std::string UpdateService::signing_ca_file() const { return (dir_.path() / "signing-ca.pem").string(); }

std::vector<std::string> UpdateService::Environment() const {
  return {"GLEANER_UPDATE_URL=" + base_url(), "GLEANER_CA_FILE=" + ca_file(),
          "GLEANER_SIGNING_CA_FILE=" + signing_ca_file(),
          std::string("GLEANER_UPDATE_PUBLISHER=") + kTestPublisher};
}

bool UpdateService::Start() {
  if (!error_.empty()) return false;
  httplib::Server& s = https_.server();
  // Runs before routing for every request, so Requests() counts unmatched paths too; Unhandled
  // passes the request on to the routes.
  s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_++;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The double slash is part of the route. A Code header that does not decode is kept as "<not
  // base64>" so the count still matches.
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
    const std::string name = req.matches[1];
    // The hook is copied under the lock and called without it, so a hook may call locked methods
    // such as StallFile or PutFile.
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      hook = on_file_request_;
    }
    if (hook) hook(name);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = files_.find(name);
    if (it == files_.end()) {
      res.status = 404;
      return;
    }
    if (stalled_files_.count(name) == 0) {
      res.set_content(it->second, "application/octet-stream");
      return;
    }
    res.set_chunked_content_provider("application/octet-stream",
                                     [this, content = it->second](size_t offset, httplib::DataSink& sink) {
                                       // On the first call, at offset 0, it sends half the bytes
                                       // rounded down, e.g. 5 of 11. The next call blocks in
                                       // stall() and then returns false.
                                       if (offset == 0) return sink.write(content.data(), content.size() / 2);
                                       stall();
                                       return false;  // breaks the transfer off
                                     });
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

std::string UpdateService::sign(const std::string& content, Signer signer) {
  int n;
  {
    std::lock_guard<std::mutex> lock(mu_);
    n = ++signatures_;
  }
  const std::string content_path = dir_.Write("signed-" + std::to_string(n), content).string();
  const std::string sig_path = content_path + ".sig";
  const std::string name = specOf(signer).name;
  if (!RunOpenSSL({"cms", "-sign", "-binary", "-in", content_path, "-signer",
                   (dir_.path() / (name + ".pem")).string(), "-inkey",
                   (dir_.path() / (name + ".key")).string(), "-outform", "DER", "-out", sig_path},
                  &error_))
    return "";
  return ReadFile(sig_path);
}

// Only version, size and hash come from the arguments; name, os and arch keep the defaults of
// StatementFields.
StatementFields UpdateService::StatementOf(const std::string& version, const std::string& content) {
  StatementFields f;
  f.version = version;
  f.size = static_cast<int64_t>(content.size());
  f.sha256 = Sha256::Hex(content);
  return f;
}

std::string UpdateService::StatementText(const StatementFields& f) {
  return fmt::format("format=1\nname={}\nversion={}\nos={}\narch={}\nsize={}\nsha256={}\n", f.name, f.version,
                     f.os, f.arch, f.size, f.sha256);
}

// Signs before taking the lock, since sign() locks mu_ itself. The three files are stored together
// only when signing worked, replacing earlier ones of the same name.
std::string UpdateService::AddRelease(const std::string& name, const std::string& content,
                                      const StatementFields& statement, Signer signer) {
  const std::string text = StatementText(statement);
  const std::string signature = sign(text, signer);
  if (signature.empty()) return "";
  std::lock_guard<std::mutex> lock(mu_);
  files_[name] = content;
  files_[name + ".statement"] = text;
  files_[name + ".statement.sig"] = signature;
  return "/files/" + name;
}

void UpdateService::OnFileRequest(std::function<void(const std::string& name)> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  on_file_request_ = std::move(hook);
}

void UpdateService::StallFile(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  stalled_files_.insert(name);
}

// Waits until the generation seen on entry is raised, so a stall that begins after a release waits
// for the next one. The entry notify wakes WaitForStall; the exit notify wakes ReleaseStalls.
void UpdateService::stall() {
  std::unique_lock<std::mutex> lock(mu_);
  const int64_t generation = stall_generation_;
  ++active_stalls_;
  stall_cv_.notify_all();
  stall_cv_.wait_for(lock, std::chrono::seconds(60), [&] { return stall_generation_ != generation; });
  --active_stalls_;
  stall_cv_.notify_all();
}

bool UpdateService::WaitForStall(std::chrono::seconds max) {
  std::unique_lock<std::mutex> lock(mu_);
  return stall_cv_.wait_for(lock, max, [this] { return active_stalls_ > 0; });
}

// Raises the generation to free current stalls and clears stalled_files_ and the hook, so later
// requests are answered whole. It then waits up to 10 seconds for stalled handlers to leave.
void UpdateService::ReleaseStalls() {
  std::unique_lock<std::mutex> lock(mu_);
  ++stall_generation_;
  stalled_files_.clear();
  on_file_request_ = nullptr;
  stall_cv_.notify_all();
  stall_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return active_stalls_ == 0; });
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

// The service is made once per suite; a failed Start is kept in started_ and reported by each
// test's SetUp.
void UpdateServiceTest::SetUpTestSuite() {
  suite_service_ = new UpdateService();
  started_ = suite_service_->Start();
}

void UpdateServiceTest::TearDownTestSuite() {
  delete suite_service_;
  suite_service_ = nullptr;
}

// Every test starts with an empty release list and status 200, whatever the test before set;
// files, codes and request counts are not reset.
void UpdateServiceTest::SetUp() {
  ASSERT_TRUE(started_) << suite_service_->error();
  suite_service_->SetReleases("[]");
}

void UpdateServiceTest::TearDown() {
  if (suite_service_ != nullptr) suite_service_->ReleaseStalls();
}

}  // namespace gleaner::testing
