// Detection of the running Vorn runtimes (JVMs whose command line carries -Dvorn.home) and the
// inference of their facts from the command line, the runtime home and the JDK layout. A runtime
// is a process whose executable (or, where the system does not name it, its first argument) is a
// Java launcher: a shell or launcher that starts one (`bash -c "... | java ..."`, `runuser -u
// svc -- java ...`) is not, and a Java launcher whose child is a runtime only wraps it. The Java
// version comes from the Java home's "release" file; only where that file does not give it is the
// process's own executable (never a word of its command line) run with "-version", under a time
// bound and with the ids runtime_launch.h chooses; the runs for several runtimes go at once, at
// most one per processor. Every OS fact comes through the environment's
// system and every child process through its runner, so tests can replace both. Thread-safe
// (keeps no state).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "discovery/vorn_process.h"
#include "platform/env.h"
#include "platform/subprocess.h"

namespace gleaner::discovery {

// The longest a "-version" run may take before its process group is killed.
inline constexpr std::chrono::milliseconds kJavaVersionTimeout{10000};

// The facts read from a runtime home, the same for a running runtime and one that is not running:
// VornVersion (getVornVersion) and AppsCount (countApplicationsRunning) of vp.VornHome; empty and
// 0 when the home does not give them.
void FillHomeFacts(VornProcess& vp);

// The runtimes in the order the system lists the processes. Never fails: a process list that
// cannot be read gives an empty list, and a fact that cannot be found stays empty or zero.
// `version_timeout` bounds each "-version" run.
std::vector<VornProcess> DetectVornProcesses(const platform::Env& env,
                                             std::chrono::milliseconds version_timeout = kJavaVersionTimeout);

// The inference steps of detection, exposed for tests. Each returns the fact, or an error with
// the fixed text named here (detection drops the errors).

// Runtime home: the value of the first "-Dvorn.home=<value>" token (text between the first and
// the second "="), with one trailing and one leading double quote dropped. Tokens without "=" are
// passed over. Error: "Error infering VORN_HOME from <command line>".
Result<std::string> getVornHome(std::string_view command_line);

// Version from the boot jar <home>/lib/boot/vorn-module-boot-{ee,gw}-<version>.jar, lower-cased
// ("gw-" kept). Error: "Couldn't find vorn-module-boot-ee-*.jar in <home> to determinate the version".
Result<std::string> getVornVersion(std::string_view vorn_home);

// Number of "*-anchor.txt" entries in <home>/apps (0 when the folder is missing).
// Error: "Vorn home is required" for an empty home.
Result<int64_t> countApplicationsRunning(std::string_view vorn_home);

// First space-separated token of the command line, trimmed: shown as the executable (and the
// Java home inferred from it) when the system does not name the process's executable; never run.
// Error: "Fail to infer java bin <cmd>".
Result<std::string> inferJavaExe(std::string_view command_line);

// The folder two levels above the executable (/jdk/jre/bin/java gives /jdk/jre). Cannot fail.
std::string getJavaHome(std::string_view java_exe);

// The Java home or the nearest ancestor that is a JDK home: a folder holding lib/tools.jar (JDK 8
// and older) or bin/jcmd and the "release" file (JDK 9 and later). Only a definite "does not
// exist" rules a file out. Error: "Can't infer SDK patch from JAVA_HOME <home>.
// Probably it's a JRE version".
Result<std::string> inferJavaSdkHome(std::string_view java_home);

// The version a Java home's "release" file states: the value of its JAVA_VERSION line, quotes
// dropped (JAVA_VERSION="17.0.15" gives 17.0.15). The file is read only when it is a regular file
// itself (not a link) of at most 64 KiB, and only a version-like value counts (a digit, then at
// most 63 letters, digits and "._+-"). Errors: the read's error; "no JAVA_VERSION in <path>".
Result<std::string> javaVersionFromRelease(std::string_view java_home);

// Runs `program -version` with `options` (standard output discarded) and returns the version it
// prints on standard error, as parseJavaVersion finds it. Error: "Error infering JAVA_HOME from
// <context>" when the program does not start, exits non-zero or outlives options.timeout.
Result<std::string> javaVersionOf(platform::CommandRunner& runner, const std::string& program,
                                  std::string_view context, platform::RunOptions options);

// The Java version out of a "-version" output (standard error): the first match of
// "1.[78].[0-9_]+", else the quoted version of the line holding `version "` (17.0.15 from:
// openjdk version "17.0.15"), else "".
std::string parseJavaVersion(std::string_view version_output);

}  // namespace gleaner::discovery
