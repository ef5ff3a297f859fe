/*
 * Reports the management agent's installation for one runtime. AgentInstallationDetails first
 * checks for conf/vorn-agent.yml. It then takes the version from the API library's file name,
 * copies the configuration and keystore through the context's copy budget, and reads the
 * keystore's client certificate straight from the home. Each step adds its line, or its failure,
 * to one text that is saved as the collector's output.
 */
#include "collectors/agent.h"

#include <sstream>

#include "base/logger.h"
#include "base/strings.h"
#include "base/time_format.h"
#include "collectors/home_extraction.h"
#include "collectors/java_runner.h"
#include "fsutil/home_tree.h"
#include "fsutil/paths.h"
#include "fsutil/wildcard.h"
#include "keystore/certificate.h"
#include "keystore/keystore.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace gleaner::collectors {
namespace {

constexpr const char* kLibraryPattern = "vorn-agent-api-*.jar";
// A keystore of the agent holds a key and a few certificates: some KiB. More is not read.
constexpr size_t kMaxKeystoreBytes = 16 << 20;

std::string certificateBlock(const std::string& alias, const keystore::TimePoint& created,
                             const keystore::CertificateInfo& cert,
                             std::chrono::system_clock::time_point at) {
  // Only whole seconds count: with NotAfter at 12:00:00 and `at` at 12:00:00.5, the floored
  // 12:00:00 is not later, so the certificate is not yet marked expired.
  auto now = std::chrono::floor<std::chrono::seconds>(at);
  return fmt::format(
      "{}\nAlias name: {}\nCreation date: {}\nOwner: {}\nIssuer: {}\nValid from: {} until: {}\nVersion: {}",
      now > cert.NotAfter ? "!! EXPIRED !! " : "", alias, timefmt::DateTimeZoneLocal(created), cert.Subject,
      cert.Issuer, timefmt::DateTimeZoneUTC(cert.NotBefore), timefmt::DateTimeZoneUTC(cert.NotAfter),
      cert.Version);
}

}  // namespace

std::string determineVornAgentVersion(const std::string& vorn_home, const std::string& vorn_version) {
  std::string folder;
  if (strings::StartsWith(vorn_version, "4.")) {
    folder = fsutil::JoinPath({vorn_home, "server-plugins/vorn-agent-plugin/lib"});
  } else if (strings::StartsWith(vorn_version, "3.")) {
    folder = fsutil::JoinPath({vorn_home, "plugins/vorn-agent-plugin/lib"});
  }
  // For a version that starts with neither "3." nor "4.", the folder stays empty and the current
  // folder is searched, and each name is then joined onto the empty folder.
  std::vector<std::string> names = fsutil::MatchingNames(folder.empty() ? "." : folder, kLibraryPattern);
  std::vector<std::string> paths;
  for (const auto& n : names) paths.push_back(fsutil::JoinPath({folder, n}));
  log::Debug("Found {} files {}\n", fsutil::JoinPath({folder, kLibraryPattern}), strings::BracketList(paths));
  if (names.empty()) return "";
  // Strips the first prefix and the first ".jar", so "vorn-agent-api-4.2.1.jar" gives "4.2.1".
  return strings::ReplaceFirst(strings::ReplaceFirst(names.front(), "vorn-agent-api-", ""), ".jar", "");
}

std::string extractCertificateExpirationDate(const std::string& vorn_home,
                                             std::chrono::system_clock::time_point now) {
  // This path is used only in log messages; the read below goes through the home.
  const std::string path = fsutil::CleanPath(fsutil::JoinPath({vorn_home, "conf/vorn-agent.jks"}));
  // Read from the home as every copy is: never through a link, only a regular file, and bounded.
  auto content = fsutil::ReadHomeFile(vorn_home, "conf/vorn-agent.jks", kMaxKeystoreBytes);
  if (!content.ok()) {
    log::Error("File {} can't be open to check certificate date.", path);
    log::Debug("{}", content.status().message());
    return "";
  }
  std::istringstream in(std::move(*content));
  Result<keystore::KeyStore> store = keystore::DecodeNoPass(in);
  if (!store.ok()) {
    log::Error("File {} can't be odecoded, {}", path, store.status().message());
    return "";
  }
  // Entries that are not private keys, or that carry no chain, are passed over, and the first
  // entry that qualifies ends the loop either way.
  for (const auto& [alias, entry] : *store) {
    const auto* key = std::get_if<keystore::PrivateKeyEntry>(&entry);
    if (key == nullptr || key->CertChain.empty()) continue;
    Result<keystore::CertificateInfo> cert = keystore::ParseCertificate(key->CertChain.front().Content);
    if (!cert.ok()) {
      // A certificate that fails to parse gives an error text in place of the block, and later
      // entries are not tried.
      return fmt::format("Can't read certificate for Alias {} Date {}\nERROR: {}", alias,
                         timefmt::DateTimeZoneLocal(key->CreationDate), cert.status().message());
    }
    return certificateBlock(alias, key->CreationDate, *cert, now);
  }
  log::Error("No private certificate found in {}.", path);
  return "";
}

Result<std::string> AgentInstallationDetails(const Context& ctx, const discovery::VornProcess& vp,
                                             const std::string& work_dir) {
  const std::string& home = vp.VornHome;
  if (home.empty()) return Status::Error("Vorn home is required");
  const std::string conf = fsutil::JoinPath({home, "conf/vorn-agent.yml"});
  std::string report;
  auto info = platform::Stat(conf);
  // Only a missing file means the agent is not installed; any other stat failure still goes on to
  // the checks below.
  if (!info.ok() && info.status().Is(Status::Kind::kNotFound)) {
    report = fmt::format("Vorn Agent not installed. {} doesn't exists.\n", conf);
  } else {
    std::string version = determineVornAgentVersion(home, vp.VornVersion);
    report += version.empty() ? "Can't detect Vorn Agent version.\n"
                              : fmt::format("Vorn Agent version : {}\n", version);
    FileExtraction yml = extractFileFromVornHome(home, "conf", "vorn-agent.yml", work_dir, ctx.copies());
    report += yml.status.ok() ? yml.message + "\n" : "Can't find vorn-agent.yml file.\n";
    FileExtraction jks = extractFileFromVornHome(home, "conf", "vorn-agent.jks", work_dir, ctx.copies());
    // The keystore copy's message is reported whether or not the copy worked, but the certificate
    // is read only after a successful copy.
    report += jks.message + "\n";
    if (jks.status.ok()) {
      // Expiry is judged at the time of the environment's clock rather than the system's.
      report += fmt::format("Vorn Agent certificate expiration : {}\n",
                            extractCertificateExpirationDate(home, ctx.env().clock->Now()));
    }
  }
  // The file name carries the process id, so reports for several runtimes do not overwrite each
  // other.
  return saveToFile(work_dir, "agent_installation_" + vp.StringPid() + ".txt", report);
}

}  // namespace gleaner::collectors
