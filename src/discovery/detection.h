// Detection of the running Vorn runtimes (JVMs whose command line carries -Dvorn.home) and the
// inference of their facts from the command line, the runtime home and the JDK layout. Every OS
// fact comes through platform::DefaultSystem() and every child process through
// platform::DefaultRunner(), so tests can replace both. Thread-safe (keeps no state).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "discovery/vorn_process.h"

namespace gleaner::discovery {

// The runtimes in the order the system lists the processes. Never fails: a process list that
// cannot be read gives an empty list, and a fact that cannot be found stays empty or zero.
std::vector<VornProcess> DetectVornProcesses();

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

// First space-separated token of the command line, trimmed. Error: "Fail to infer java bin <cmd>".
Result<std::string> inferJavaExe(std::string_view command_line);

// The folder two levels above the executable (/jdk/jre/bin/java gives /jdk/jre). Cannot fail.
std::string getJavaHome(std::string_view java_exe);

// The Java home or the nearest ancestor that is a JDK home: a folder holding lib/tools.jar (JDK 8
// and older) or bin/jcmd and the "release" file (JDK 9 and later). Only a definite "does not
// exist" rules a file out. Error: "Can't infer SDK patch from JAVA_HOME <home>.
// Probably it's a JRE version".
Result<std::string> inferJavaSdkHome(std::string_view java_home);

// Runs the first token of the command line with "-version" and returns the version it prints on
// standard error: the first match of "1.[78].[0-9_]+", else the quoted version of the line holding
// `version "` (17.0.15 from: openjdk version "17.0.15"), else "". Error: "Error infering JAVA_HOME
// from <command line>" when there is no token, the program does not start or exits non-zero.
Result<std::string> getJavaVersion(std::string_view command_line);

// As getJavaVersion, running the given program path; `context` names the input in the error.
Result<std::string> javaVersionOf(const std::string& program, std::string_view context);

// The Java version out of a "-version" output (standard error) as getJavaVersion describes.
std::string parseJavaVersion(std::string_view version_output);

}  // namespace gleaner::discovery
