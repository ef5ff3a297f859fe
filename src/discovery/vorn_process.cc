/*
 * Builds and prints VornProcess records: the not-running factory, plus JSON and debug text forms
 * that both take the command line from MaskedCmd, so neither output holds the raw Cmd.
 */
#include "discovery/vorn_process.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/redact.h"

namespace gleaner::discovery {

VornProcess VornProcess::NotRunning(std::string vorn_home, std::string jdk_home) {
  VornProcess vp;
  vp.VornHome = std::move(vorn_home);
  // jdk_home is copied here before the next line moves it into JavaSdkHome; doing those steps the
  // other way round would leave JavaHome holding a moved-from value.
  vp.JavaHome = jdk_home;
  vp.JavaSdkHome = std::move(jdk_home);
  return vp;
}

std::string VornProcess::StringPid() const { return std::to_string(Pid); }

std::string VornProcess::MaskedCmd() const {
  return Args.empty() ? redact::Text(Cmd) : redact::CommandLine(Args);
}

std::string VornProcess::ToJSON() const { return json::Indented(JSONValue()); }

json::ordered VornProcess::JSONValue() const {
  json::ordered j;
  j["pid"] = Pid;
  j["vorn_cmd"] = MaskedCmd();
  j["vorn_home"] = VornHome;
  j["vorn_version"] = VornVersion;
  j["memory_reserved"] = MemoryReserved;
  j["memory_virtual"] = MemoryVirtual;
  j["cpus_count"] = CPUsCount;
  j["total_memory"] = TotalMem;
  j["thread_count"] = ThreadCount;
  j["user_owner"] = Owner;
  j["current_user"] = CurrentUser;
  j["java_home"] = JavaHome;
  j["java_sdk_home"] = JavaSdkHome;
  j["java_exec"] = JavaExec;
  j["java_version"] = JavaVersion;
  j["apps_count"] = AppsCount;
  return j;
}

std::string VornProcess::DebugString() const {
  // Doubled braces print a literal { and }; the sixteen {} take the fields in declaration order,
  // leaving out Args and OwnerIds.
  return fmt::format("{{{} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {}}}", Pid, MaskedCmd(), VornHome,
                     VornVersion, MemoryReserved, MemoryVirtual, CPUsCount, TotalMem, ThreadCount, Owner,
                     CurrentUser, JavaHome, JavaSdkHome, JavaExec, JavaVersion, AppsCount);
}

}  // namespace gleaner::discovery
