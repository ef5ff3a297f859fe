/*
 * Checks VornProcess, a record of one process: its pid as text, its JSON and debug forms, how
 * secrets are masked in its command line, and the NotRunning constructor. Most tests start from
 * sample(), which fills every field that ToJSON prints. Key order, escaping and masking can then
 * be checked in one comparison of the whole output.
 */
#include "discovery/vorn_process.h"

#include <gtest/gtest.h>

namespace gleaner::discovery {
namespace {

// Args and Cmd hold the same command, so masking can be checked from either one. The password
// value contains a space, so masking must drop both of its words. The last argument holds
// characters that JSON output has to escape.
VornProcess sample() {
  VornProcess p;
  p.Pid = 4711;
  p.Args = {"java", "-Dvorn.home=/opt/vorn", "-Dkeystore.password=hunter two", "-jar", "<boot>&.jar"};
  p.Cmd = "java -Dvorn.home=/opt/vorn -Dkeystore.password=hunter two -jar <boot>&.jar";
  p.VornHome = "/opt/vorn";
  p.VornVersion = "4.4.0";
  p.MemoryReserved = 1024;
  p.MemoryVirtual = 4096;
  p.CPUsCount = 4;
  p.TotalMem = 16000;
  p.ThreadCount = 42;
  p.Owner = "vorn";
  p.CurrentUser = "root";
  p.JavaHome = "/jdk";
  p.JavaSdkHome = "/jdk";
  p.JavaExec = "/jdk/bin/java";
  p.JavaVersion = "17.0.15";
  p.AppsCount = 2;
  return p;
}

TEST(VornProcessTest, StringPid) {
  VornProcess p;
  p.Pid = 4711;
  EXPECT_EQ(p.StringPid(), "4711");
  p.Pid = 0;
  EXPECT_EQ(p.StringPid(), "0");
}

TEST(VornProcessTest, ToJSONKeepsKeyOrderTabsEscapesAndHidesSecrets) {
  EXPECT_EQ(sample().ToJSON(),
            "{\n"
            "\t\"pid\": 4711,\n"
            "\t\"vorn_cmd\": \"java -Dvorn.home=/opt/vorn -Dkeystore.password=******** -jar "
            "\\u003cboot\\u003e\\u0026.jar\",\n"
            "\t\"vorn_home\": \"/opt/vorn\",\n"
            "\t\"vorn_version\": \"4.4.0\",\n"
            "\t\"memory_reserved\": 1024,\n"
            "\t\"memory_virtual\": 4096,\n"
            "\t\"cpus_count\": 4,\n"
            "\t\"total_memory\": 16000,\n"
            "\t\"thread_count\": 42,\n"
            "\t\"user_owner\": \"vorn\",\n"
            "\t\"current_user\": \"root\",\n"
            "\t\"java_home\": \"/jdk\",\n"
            "\t\"java_sdk_home\": \"/jdk\",\n"
            "\t\"java_exec\": \"/jdk/bin/java\",\n"
            "\t\"java_version\": \"17.0.15\",\n"
            "\t\"apps_count\": 2\n"
            "}");
}

TEST(VornProcessTest, CommandLineIsMaskedPerArgument) {
  VornProcess p = sample();
  // The value "a -b" is a single argument, so it is masked whole even though part of it looks like
  // an option. In the URL only the part between the user's colon and the @ is masked.
  p.Args = {"java", "-Dapp.password=a -b", "-Ddb.url=jdbc:postgresql://u:s3@db/x", "-jar", "x.jar"};
  EXPECT_EQ(p.MaskedCmd(),
            "java -Dapp.password=******** -Ddb.url=jdbc:postgresql://u:********@db/x -jar x.jar");
  // A record without its argument vector masks the joined text, a value up to the next option.
  p.Args.clear();
  // In the joined text the value "hunter two" runs up to the next " -D", so both words are masked.
  p.Cmd = "java -Dapp.password=hunter two -Ddb.url=jdbc:postgresql://u:s3@db/x -jar x.jar";
  EXPECT_EQ(p.MaskedCmd(),
            "java -Dapp.password=******** -Ddb.url=jdbc:postgresql://u:********@db/x -jar x.jar");
}

TEST(VornProcessTest, DebugStringListsFieldsInBraces) {
  EXPECT_EQ(
      sample().DebugString(),
      "{4711 java -Dvorn.home=/opt/vorn -Dkeystore.password=******** -jar <boot>&.jar /opt/vorn 4.4.0 1024 "
      "4096 4 16000 42 vorn root /jdk /jdk /jdk/bin/java 17.0.15 2}");
  // In a default record, empty strings print as nothing between the separating spaces and numbers
  // print as 0.
  EXPECT_EQ(VornProcess().DebugString(), "{0    0 0 0 0 0       0}");
}

TEST(VornProcessTest, NotRunningHoldsOnlyTheHomes) {
  // Only VornHome, JavaHome and JavaSdkHome are filled; the one JDK path is used for both Java
  // homes.
  EXPECT_EQ(VornProcess::NotRunning("/opt/vorn", "/jdk").DebugString(),
            "{0  /opt/vorn  0 0 0 0 0   /jdk /jdk   0}");
  VornProcess without_jdk = VornProcess::NotRunning("/opt/vorn", "");
  EXPECT_EQ(without_jdk.JavaHome, "");
  EXPECT_EQ(without_jdk.JavaSdkHome, "");
  // An empty JDK path leaves both Java homes empty and OwnerIds unset.
  EXPECT_FALSE(without_jdk.OwnerIds.has_value());
}

}  // namespace
}  // namespace gleaner::discovery
