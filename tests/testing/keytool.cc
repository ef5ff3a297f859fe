/*
 * Runs the JDK's keytool as a subprocess to build JKS keystores for tests. RunKeytool() starts it
 * with flags for a short-lived JVM and turns the outcome into a bool and an error text.
 * AddKeyPair() assembles the -genkeypair arguments, and MakeAgentKeystore() fixes the agent's
 * alias, subject and validity.
 */
#include "testing/keytool.h"

#include "platform/subprocess.h"
#include "testing/sample_runtime.h"

namespace gleaner::testing {

std::string KeytoolPath() {
  auto java = std::filesystem::path(SampleRuntime::JavaPath());
  auto keytool = java.parent_path() / "keytool";
  // Falls back to the bare name "keytool" when the JDK of the sample runtime has none next to its
  // java.
  return std::filesystem::exists(keytool) ? keytool.string() : "keytool";
}

bool RunKeytool(const std::vector<std::string>& args, std::string* error) {
  // A short-lived JVM: the client compiler and the serial collector start fastest.
  std::vector<std::string> argv = {KeytoolPath(), "-J-XX:TieredStopAtLevel=1", "-J-XX:+UseSerialGC"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions opts;
  opts.timeout = std::chrono::seconds(120);
  auto r = platform::NewPosixCommandRunner()->Run(argv, opts);
  // The command could not be run at all.
  if (!r.ok()) {
    *error = r.status().message();
    return false;
  }
  if (!r->Succeeded()) {
    *error = "keytool " + args[0] + ": " + r->Describe() + ": " + r->out + r->err;
    return false;
  }
  return true;
}

bool AddKeyPair(const std::filesystem::path& store, const std::string& alias, const std::string& dname,
                const std::string& start, int validity_days, std::string* error) {
  std::vector<std::string> args = {"-genkeypair",
                                   "-keystore",
                                   store.string(),
                                   "-storetype",
                                   "JKS",
                                   "-storepass",
                                   kStorePassword,
                                   "-keypass",
                                   kStorePassword,
                                   "-alias",
                                   alias,
                                   "-keyalg",
                                   "EC",
                                   "-groupname",
                                   "secp256r1",
                                   "-dname",
                                   dname,
                                   "-validity",
                                   std::to_string(validity_days)};
  // An empty `start` leaves out -startdate, so the certificate starts now.
  if (!start.empty()) {
    args.push_back("-startdate");
    args.push_back(start);
  }
  return RunKeytool(args, error);
}

bool MakeAgentKeystore(const std::filesystem::path& store, bool expired, std::string* error) {
  // Expired: it starts three days ago and is valid for two days, so it ended a day ago.
  return AddKeyPair(store, "vorn-agent", "CN=vorn-agent,OU=Agents,O=Ostrand Test,C=US", expired ? "-3d" : "",
                    expired ? 2 : 365, error);
}

}  // namespace gleaner::testing
