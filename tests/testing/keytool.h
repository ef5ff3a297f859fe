// Runs the JDK's keytool for tests that need real Java keystores. Not thread-safe across tests
// that share a store file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gleaner::testing {

// The password of every store the helpers make.
inline constexpr const char* kStorePassword = "changeit";

// <jdk>/bin/keytool of the JDK that runs the sample runtime.
std::string KeytoolPath();

// Runs keytool with `args`; returns false (with the reason in `error`) when it fails.
bool RunKeytool(const std::vector<std::string>& args, std::string* error);

// Adds a private-key entry (EC P-256, self-signed, subject `dname`) to the JKS store at `store`
// (created when missing). `start` is keytool's -startdate ("" for now, "-3d" for three days ago);
// the certificate is valid for `validity_days` from then.
bool AddKeyPair(const std::filesystem::path& store, const std::string& alias, const std::string& dname,
                const std::string& start, int validity_days, std::string* error);

// Makes the agent's keystore as the agent installs it: one private-key entry "vorn-agent" for the
// subject "CN=vorn-agent,OU=Agents,O=Ostrand Test,C=US", expired since yesterday or valid for a year.
bool MakeAgentKeystore(const std::filesystem::path& store, bool expired, std::string* error);

}  // namespace gleaner::testing
