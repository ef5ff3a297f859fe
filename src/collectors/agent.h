// Details of the runtime's management agent installation: whether the agent is installed, its
// version, copies of its configuration and keystore, and the client certificate in the keystore
// with its validity, marked when it has expired. Writes "agent_installation_<pid>.txt".
// Follows the collector contract of collectors/collector.h. Not thread-safe: run one at a time.
#pragma once

#include <chrono>
#include <string>

#include "collectors/collector.h"

namespace gleaner::collectors {

// Fails only with "Vorn home is required"; missing or unreadable agent files end up in the report
// or in error-level log records.
Result<std::string> AgentInstallationDetails(const Context& ctx, const discovery::VornProcess& vp,
                                             const std::string& work_dir);

// The version carried by the name of the agent's API library "vorn-agent-api-<version>.jar", looked
// for in the plug-in folder of the runtime's major version ("server-plugins" for 4., "plugins" for
// 3.), or in the tool's current folder for any other version; the first name in order wins.
// Empty when there is none.
std::string determineVornAgentVersion(const std::string& vorn_home, const std::string& vorn_version);

// The certificate block of the first private-key entry (in alias order) of conf/vorn-agent.jks,
// read without the password:
// "%s\nAlias name: %s\nCreation date: %s\nOwner: %s\nIssuer: %s\nValid from: %s until: %s\nVersion: %d"
// starting with "!! EXPIRED !! " when the certificate has ended. Empty (with an error-level log
// record) when the store cannot be opened or read or holds no such entry. Expiry is judged at `now`.
std::string extractCertificateExpirationDate(const std::string& vorn_home,
                                             std::chrono::system_clock::time_point now);

}  // namespace gleaner::collectors
