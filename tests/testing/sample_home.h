// Builds a sample Vorn 4 runtime home for tests and the demo: bin/vorn, the boot jar of version
// 4.4.0, two applications with anchors and project files, domains, policies, conf, .vorn with the
// cluster file, the agent plug-in 2.4.5, nm, and logs of several ages and sizes in sub-folders.
#pragma once

#include <filesystem>

namespace gleaner::testing {

// Names of the applications in the sample home.
inline constexpr const char* kSampleApps[] = {"orders-api", "billing-app"};

// Lays the sample home out below `home` (created when missing).
void BuildSampleHome(const std::filesystem::path& home);

}  // namespace gleaner::testing
