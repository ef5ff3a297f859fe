// Builds a sample Vorn 4 runtime home for tests and the demo: bin/vorn, the boot jar of version
// 4.4.0, two applications with anchors and project files, domains, policies, conf, .vorn with the
// cluster file, the agent plug-in 2.4.5, nm, and logs of several ages and sizes in sub-folders.
#pragma once

#include <filesystem>
#include <string>

namespace gleaner::testing {

// Names of the applications in the sample home.
inline constexpr const char* kSampleApps[] = {"orders-api", "billing-app"};

// Lays the sample home out below `home` (created when missing).
void BuildSampleHome(const std::filesystem::path& home);

// Installs the management agent's files in a sample home: conf/vorn-agent.yml and, made by keytool,
// conf/vorn-agent.jks with the agent's client certificate (expired since yesterday, or valid for a
// year). Returns false (with the reason in `error`) when keytool fails.
bool AddSampleAgent(const std::filesystem::path& home, bool expired, std::string* error);

}  // namespace gleaner::testing
