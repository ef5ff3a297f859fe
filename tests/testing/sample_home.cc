/*
 * Writes a fake runtime home to disk. write creates parent folders and replaces any existing file;
 * writeAged also sets the modification time back; pom produces a Maven project file whose versions
 * partly come from properties. BuildSampleHome lays out launchers, jars, two applications,
 * configuration and logs. AddSampleAgent adds the agent's configuration and a fresh keystore made
 * by MakeAgentKeystore.
 */
#include "testing/sample_home.h"

#include <chrono>
#include <fstream>
#include <string>

#include "testing/keytool.h"

namespace gleaner::testing {
namespace fs = std::filesystem;
namespace {

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // Binary mode writes the content byte for byte, including the CRLF of vorn.bat and the NUL bytes
  // in the jars.
  std::ofstream out(path, std::ios::binary);
  out << content;
}

void writeAged(const fs::path& path, size_t bytes, int age_days) {
  // The content is `bytes` 'x' characters. The time is set only after writing, because writing
  // would update it again.
  write(path, std::string(bytes, 'x'));
  // Each day of age goes back 24 hours: age 3 gives now minus 72 hours.
  auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * age_days);
  fs::last_write_time(path, when);
}

// The connector is versioned through ${connector.version} (1.2.0). extra_deps goes between the
// JSON module and commons-lang3, where billing-app's vorn-db-module resolves through
// ${vorn.version} to 4.4.0.
std::string pom(const std::string& artifact, const std::string& extra_deps) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>com.example</groupId>
  <artifactId>)" +
         artifact + R"(</artifactId>
  <version>1.0.0</version>
  <properties>
    <vorn.version>4.4.0</vorn.version>
    <connector.version>1.2.0</connector.version>
  </properties>
  <dependencies>
    <dependency>
      <groupId>org.vorn.connectors</groupId>
      <artifactId>vorn-http-connector</artifactId>
      <version>${connector.version}</version>
    </dependency>
    <dependency>
      <groupId>com.ostrand.modules</groupId>
      <artifactId>ostrand-json-module</artifactId>
      <version>2.0.1</version>
    </dependency>
)" + extra_deps +
         R"(    <dependency>
      <groupId>org.apache.commons</groupId>
      <artifactId>commons-lang3</artifactId>
      <version>3.12.0</version>
    </dependency>
  </dependencies>
</project>
)";
}

}  // namespace

void BuildSampleHome(const fs::path& home) {
  fs::create_directories(home);
  write(home / "bin/vorn", "#!/bin/sh\necho vorn launcher\n");
  // The permissions come out as rwxr--r--, so only the owner may run the launcher.
  fs::permissions(home / "bin/vorn", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  write(home / "bin/vorn.bat", "@echo vorn launcher\r\n");
  write(home / "lib/boot/vorn-module-boot-ee-4.4.0.jar", "PK\x05\x06" + std::string(18, '\0'));

  // orders-api keeps its project file at the top of the application; billing-app in a sub-folder.
  write(home / "apps/orders-api-anchor.txt", "orders-api deployed\n");
  write(home / "apps/orders-api/pom.xml", pom("orders-api", ""));
  write(home / "apps/orders-api/classes/flows.xml", "<vorn><flow name=\"placeOrder\"/></vorn>\n");
  write(home / "apps/billing-app-anchor.txt", "billing-app deployed\n");
  // orders-api keeps pom.xml at the application's top, whereas billing-app's sits under
  // META-INF/maven/<group>/<artifact>, the place Maven uses inside packaged jars.
  write(home / "apps/billing-app/META-INF/maven/com.example/billing-app/pom.xml",
        pom("billing-app",
            "    <dependency>\n      <groupId>org.vorn.modules</groupId>\n"
            "      <artifactId>vorn-db-module</artifactId>\n      <version>${vorn.version}</version>\n"
            "    </dependency>\n"));
  write(home / "apps/billing-app/classes/flows.xml", "<vorn><flow name=\"invoice\"/></vorn>\n");

  write(home / "domains/default/vorn-domain.xml", "<domain name=\"default\"/>\n");
  write(home / "policies/rate-limit/policy.yaml", "limit: 100\n");
  write(home / "conf/wrapper.conf", "wrapper.java.command=java\n");
  write(home / "conf/log4j2.xml", "<Configuration/>\n");
  write(home / ".vorn/vorn-cluster.properties", "vorn.cluster.nodeid=1\nvorn.cluster.nodes=a,b\n");
  write(home / ".vorn/objectstore/state.dat", "state\n");
  write(home / "server-plugins/vorn-agent-plugin/lib/vorn-agent-api-2.4.5.jar",
        "PK\x05\x06" + std::string(18, '\0'));
  write(home / "nm/nm.properties", "nm.enabled=true\n");

  // Logs: recent and old files, small and large, in sub-folders.
  writeAged(home / "logs/vorn.log", 4096, 0);
  // Sizes run from 4 KiB to 2 MiB and ages from today to 200 days, across three folder levels. For
  // example, vorn.log.2 is 2 MiB and three days old.
  writeAged(home / "logs/vorn.log.1", 300 * 1024, 1);
  writeAged(home / "logs/vorn.log.2", 2 * 1024 * 1024, 3);
  writeAged(home / "logs/apps/orders-api.log", 64 * 1024, 0);
  writeAged(home / "logs/apps/billing-app.log", 8 * 1024, 2);
  writeAged(home / "logs/archive/vorn-2025-01-01.log", 128 * 1024, 30);
  writeAged(home / "logs/archive/old/vorn-2024-06-01.log", 16 * 1024, 200);
}

bool AddSampleAgent(const fs::path& home, bool expired, std::string* error) {
  write(home / "conf/vorn-agent.yml",
        "agent:\n  id: sample-agent\n  platform: https://agent.us.nimbar.invalid\n  keystore: "
        "vorn-agent.jks\n");
  // Any earlier keystore is removed first so that MakeAgentKeystore starts without a file, for
  // example when a home is switched from a valid to an expired certificate. Removing a file that
  // is not there just returns false.
  fs::remove(home / "conf/vorn-agent.jks");
  return MakeAgentKeystore(home / "conf/vorn-agent.jks", expired, error);
}

}  // namespace gleaner::testing
