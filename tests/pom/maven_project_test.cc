/*
 * Tests the POM reader. ParseString and ParseFile turn Maven project XML into a MavenProject,
 * which then answers GetProperty, VornVersion and NormalizeVersion. kFullPom mixes namespace
 * prefixes, entities, CDATA, repeated and nested elements to show that elements are matched by
 * local name and that text is kept as written. Later tests read generated sample homes and, when
 * one is present, a system Maven repository. They also fix the error wording for missing,
 * oversized, linked, FIFO, malformed and hostile files.
 */
#include "pom/maven_project.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/strings.h"
#include "testing/sample_home.h"
#include "testing/temp_dir.h"

namespace gleaner::pom {
namespace {

namespace fs = std::filesystem;

// Nearly every element here is checked below: the m: and x: prefixes must not matter, the two
// dependencies blocks must merge, and unread elements such as description must not disturb
// parsing.
constexpr const char* kFullPom = R"(<?xml version="1.0" encoding="UTF-8"?>
<m:project xmlns:m="http://maven.apache.org/POM/4.0.0" xmlns:x="urn:extra">
  <m:modelVersion>4.0.0</m:modelVersion>
  <parent><groupId>org.vorn.parents</groupId><artifactId>vorn-app-parent</artifactId><version>4.4.0</version></parent>
  <groupId>com.example</groupId>
  <artifactId>shop</artifactId>
  <version> 1.0.0 </version>
  <packaging>vorn-application</packaging>
  <name>Shop &amp; <![CDATA[<Orders>]]></name>
  <description>ignored</description>
  <repositories>
    <repository><id>ostrand</id><name>Ostrand releases</name><url>https://repo.ostrand.invalid/releases</url></repository>
    <repository><id>central</id></repository>
  </repositories>
  <properties>
    <x:Connector.Version>2.0.1</x:Connector.Version>
    <app.runtime>4.5.0</app.runtime>
    <vorn.version>4.4.0</vorn.version>
    <dup>first</dup>
    <dup>second</dup>
    <mixed>a<inner>not this</inner>b</mixed>
    <empty/>
  </properties>
  <dependencyManagement>
    <dependencies>
      <dependency><groupId>org.vorn.bom</groupId><artifactId>vorn-bom</artifactId><version>4.4.0</version><type>pom</type><scope>import</scope></dependency>
    </dependencies>
  </dependencyManagement>
  <dependencies>
    <dependency>
      <groupId>org.vorn.connectors</groupId>
      <artifactId>vorn-http-connector</artifactId>
      <version>${connector.version}</version>
      <classifier>vorn-plugin</classifier>
      <exclusions>
        <exclusion><groupId>commons-logging</groupId><artifactId>commons-logging</artifactId></exclusion>
      </exclusions>
    </dependency>
  </dependencies>
  <dependencies>
    <dependency><groupId>junit</groupId><artifactId>junit</artifactId><version>4.13.2</version><scope>test</scope></dependency>
  </dependencies>
  <profiles>
    <profile><id>ignored-inner-profile</id></profile>
    <id>release</id>
    <build><plugins><plugin><groupId>org.apache.maven.plugins</groupId><artifactId>maven-gpg-plugin</artifactId><version>3.1.0</version></plugin></plugins></build>
  </profiles>
  <build>
    <plugins>
      <plugin><groupId>org.vorn.tools</groupId><artifactId>vorn-maven-plugin</artifactId><version>4.0.1</version></plugin>
      <plugin><artifactId>maven-compiler-plugin</artifactId></plugin>
    </plugins>
  </build>
  <pluginRepositories>
    <pluginRepository><id>ostrand-plugins</id><name>Plugins</name><url>https://repo.ostrand.invalid/plugins</url></pluginRepository>
  </pluginRepositories>
</m:project>
)";

TEST(MavenProjectTest, ReadsTheModelByLocalNameWithTextAsWritten) {
  auto p = ParseString(kFullPom);
  ASSERT_TRUE(p.ok()) << p.status().message();
  EXPECT_EQ(p->ModelVersion, "4.0.0");
  EXPECT_EQ(p->Parent.GroupID, "org.vorn.parents");
  EXPECT_EQ(p->Parent.Version, "4.4.0");
  EXPECT_EQ(p->GroupID, "com.example");
  EXPECT_EQ(p->ArtifactID, "shop");
  EXPECT_EQ(p->Version, " 1.0.0 ");  // not trimmed
  EXPECT_EQ(p->Packaging, "vorn-application");
  // Entity and CDATA text are joined: &amp; becomes & and the CDATA keeps <Orders> literally.
  EXPECT_EQ(p->Name, "Shop & <Orders>");
  ASSERT_EQ(p->Repositories.size(), 2u);
  EXPECT_EQ(p->Repositories[0].URL, "https://repo.ostrand.invalid/releases");
  EXPECT_EQ(p->Repositories[1].ID, "central");
  EXPECT_EQ(p->Properties.at("Connector.Version"), "2.0.1");
  // A repeated property keeps its last value.
  EXPECT_EQ(p->Properties.at("dup"), "second");
  // Mixed content keeps only the element's own text, a then b, and skips the nested element's
  // text.
  EXPECT_EQ(p->Properties.at("mixed"), "ab");
  EXPECT_EQ(p->Properties.at("empty"), "");
  ASSERT_EQ(p->DependencyManagement.Dependencies.size(), 1u);
  EXPECT_EQ(p->DependencyManagement.Dependencies[0].Scope, "import");
  // The two dependencies blocks are merged into one list of two.
  ASSERT_EQ(p->Dependencies.size(), 2u);
  EXPECT_EQ(p->Dependencies[0].Version, "${connector.version}");
  EXPECT_EQ(p->Dependencies[0].Classifier, "vorn-plugin");
  ASSERT_EQ(p->Dependencies[0].Exclusions.size(), 1u);
  EXPECT_EQ(p->Dependencies[0].Exclusions[0].ArtifactID, "commons-logging");
  EXPECT_EQ(p->Dependencies[1].Scope, "test");
  // The test expects the id and build placed directly under profiles to form the single profile,
  // and the nested profile element not to be read.
  ASSERT_EQ(p->Profiles.size(), 1u);
  EXPECT_EQ(p->Profiles[0].ID, "release");
  ASSERT_EQ(p->Profiles[0].Build.Plugins.size(), 1u);
  EXPECT_EQ(p->Profiles[0].Build.Plugins[0].ArtifactID, "maven-gpg-plugin");
  ASSERT_EQ(p->Build.Plugins.size(), 2u);
  EXPECT_EQ(p->Build.Plugins[0].Version, "4.0.1");
  // A plugin without groupId gets an empty string; no default is filled in.
  EXPECT_EQ(p->Build.Plugins[1].GroupID, "");
  ASSERT_EQ(p->PluginRepositories.size(), 1u);
  EXPECT_EQ(p->PluginRepositories[0].ID, "ostrand-plugins");
}

TEST(MavenProjectTest, PropertiesAndPlaceholders) {
  auto p = ParseString(kFullPom);
  ASSERT_TRUE(p.ok()) << p.status().message();
  EXPECT_EQ(p->GetProperty("connector.version").value_or("none"), "2.0.1");
  // Property names match regardless of case, since the stored key is Connector.Version.
  EXPECT_EQ(p->GetProperty("CONNECTOR.VERSION").value_or("none"), "2.0.1");
  EXPECT_FALSE(p->GetProperty("missing").has_value());
  EXPECT_EQ(p->VornVersion(), "4.5.0");  // app.runtime before vorn.version

  // A property whose value is itself unusable, to show that a placeholder resolving to it is still
  // refused.
  p->Properties["bad"] = "2.1.0.Final";
  struct Case {
    const char* version;
    const char* want;
    bool usable;
  };
  // In these cases, up to three dot-separated numbers without leading zeros, optionally followed
  // by a suffix such as -SNAPSHOT, are usable. So is a placeholder whose property resolves to such
  // a version. Any unusable input comes back unchanged.
  const Case kCases[] = {
      {"1.2.3", "1.2.3", true},
      {"1.2", "1.2", true},
      {"4", "4", true},
      {"1.0.0-SNAPSHOT", "1.0.0-SNAPSHOT", true},
      {"1.0.0.1", "1.0.0.1", false},
      {"01.2.3", "01.2.3", false},
      {"2.1.0.Final", "2.1.0.Final", false},
      {"${connector.version}", "2.0.1", true},
      {"${Connector.Version}", "2.0.1", true},
      {"${missing}", "${missing}", false},
      {"${bad}", "${bad}", false},
      {"${}", "${}", false},
      {"${connector.version", "${connector.version", false},
      {"$connector.version}", "$connector.version}", false},
      {"", "", false},
  };
  for (const auto& c : kCases) {
    NormalizedVersion v = p->NormalizeVersion(c.version);
    EXPECT_EQ(v.version, c.want) << c.version;
    EXPECT_EQ(v.usable, c.usable) << c.version;
  }

  MavenProject only_vorn;
  only_vorn.Properties["Vorn.Version"] = "4.4.0";
  // Without app.runtime, the vorn.version property is used, again matched regardless of case.
  EXPECT_EQ(only_vorn.VornVersion(), "4.4.0");
  // A project with no properties at all gives an empty string.
  EXPECT_EQ(MavenProject().VornVersion(), "");
}

TEST(MavenProjectTest, SampleHomeProjects) {
  testing::TempDir dir;
  // BuildSampleHome writes fixed project files under the temp directory, and the counts and
  // versions below depend on that content.
  testing::BuildSampleHome(dir.path());
  auto orders = ParseFile((dir.path() / "apps/orders-api/pom.xml").string());
  ASSERT_TRUE(orders.ok()) << orders.status().message();
  EXPECT_EQ(orders->ArtifactID, "orders-api");
  ASSERT_EQ(orders->Dependencies.size(), 3u);
  EXPECT_EQ(orders->NormalizeVersion(orders->Dependencies[0].Version).version, "1.2.0");
  EXPECT_EQ(orders->VornVersion(), "4.4.0");
  auto billing =
      ParseFile((dir.path() / "apps/billing-app/META-INF/maven/com.example/billing-app/pom.xml").string());
  ASSERT_TRUE(billing.ok()) << billing.status().message();
  ASSERT_EQ(billing->Dependencies.size(), 4u);
  EXPECT_EQ(billing->Dependencies[2].ArtifactID, "vorn-db-module");
  EXPECT_EQ(billing->NormalizeVersion(billing->Dependencies[2].Version).version, "4.4.0");
}

TEST(MavenProjectTest, RealProjectFiles) {
  const fs::path repo = "/usr/share/maven-repo";
  // Skips rather than fails when no Maven repository is installed at this path.
  if (!fs::is_directory(repo)) GTEST_SKIP() << "no " << repo;
  int parsed = 0, with_deps = 0;
  std::error_code ec;
  // Walk errors end the loop through ec instead of throwing.
  for (auto it = fs::recursive_directory_iterator(repo, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() != ".pom" || !it->is_regular_file(ec)) continue;
    auto p = ParseFile(it->path().string());
    // Every real .pom must parse and name its artifact.
    ASSERT_TRUE(p.ok()) << it->path() << ": " << p.status().message();
    EXPECT_FALSE(p->ArtifactID.empty()) << it->path();
    parsed++;
    if (!p->Dependencies.empty()) with_deps++;
  }
  EXPECT_GT(parsed, 0);
  EXPECT_GT(with_deps, 0);
}

TEST(MavenProjectTest, FileErrors) {
  testing::TempDir dir;
  const std::string missing = (dir.path() / "missing.xml").string();
  auto m = ParseFile(missing);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.status().message(),
            "can't open file " + missing + ", open " + missing + ": No such file or directory");

  // A directory is refused as not a regular file.
  auto d = ParseFile(dir.str());
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.status().message(),
            "can't open file " + dir.str() + ", open " + dir.str() + ": not a regular file");

  // A file beyond the size limit is refused before it is read (a sparse file: no disk used).
  const fs::path huge = dir.Write("huge/pom.xml", "<project>");
  // One byte past kMaxProjectFileBytes is enough for the file to be refused.
  fs::resize_file(huge, kMaxProjectFileBytes + 1);
  auto h = ParseFile(huge.string());
  ASSERT_FALSE(h.ok());
  EXPECT_TRUE(strings::StartsWith(h.status().message(), "can't read file " + huge.string() + ", "))
      << h.status().message();
  EXPECT_TRUE(strings::Contains(h.status().message(), "larger than")) << h.status().message();

  // Project files come from runtime homes: a link is not followed, a FIFO is not waited on.
  const fs::path real = dir.Write("real/pom.xml", "<project><groupId>g</groupId></project>");
  fs::create_symlink(real, dir.path() / "link.xml");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.xml").c_str(), 0600), 0);
  const std::string link = (dir.path() / "link.xml").string(), fifo = (dir.path() / "fifo.xml").string();
  // The symlink points at a valid file, yet it is refused with the same message as a directory.
  EXPECT_EQ(ParseFile(link).status().message(),
            "can't open file " + link + ", open " + link + ": not a regular file");
  EXPECT_EQ(ParseFile(fifo).status().message(),
            "can't open file " + fifo + ", open " + fifo + ": not a regular file");
}

TEST(MavenProjectTest, MalformedAndHostileFiles) {
  testing::TempDir dir;
  const fs::path secret = dir.Write("secret.txt", "TOP-SECRET-CONTENT");
  // An external entity naming the secret file; loading it would put TOP-SECRET into the group, a
  // property or a version.
  const std::string external =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE project [ <!ENTITY xxe SYSTEM \"file://" + secret.string() +
      "\"> ]>\n<project><groupId>&xxe;</groupId><properties><p>&xxe;</p></properties>"
      "<dependencies><dependency><groupId>org.vorn.x</groupId><version>&xxe;</version></dependency></"
      "dependencies>"
      "</project>";
  // Ten levels of entities, each ten copies of the one below, so expanding j would yield 10^10
  // copies of the letter a.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE project [ <!ENTITY a \"aaaaaaaaaa\">";
  for (int i = 1; i < 10; i++) {
    laughs += fmt::format("<!ENTITY {0} \"&{1};&{1};&{1};&{1};&{1};&{1};&{1};&{1};&{1};&{1};\">",
                          std::string(1, static_cast<char>('a' + i)),
                          std::string(1, static_cast<char>('a' + i - 1)));
  }
  laughs += "]>\n<project><name>&j;</name></project>";
  // Nesting 200000 levels deep, to show that depth alone must not stop parsing.
  std::string deep = "<project>";
  for (int i = 0; i < 200000; i++) deep += "<a>";
  for (int i = 0; i < 200000; i++) deep += "</a>";
  deep += "</project>";

  // Files that parse: entities are never loaded or expanded.
  for (const std::string& text : {external, laughs, deep}) {
    auto p = ParseString(text);
    ASSERT_TRUE(p.ok()) << p.status().message();
    EXPECT_FALSE(strings::Contains(p->GroupID, "TOP-SECRET"));
    // A name under 100 characters shows that j was not expanded.
    EXPECT_LT(p->Name.size(), 100u);
    for (const auto& [k, v] : p->Properties) EXPECT_FALSE(strings::Contains(v, "TOP-SECRET")) << k;
    for (const auto& dep : p->Dependencies) EXPECT_FALSE(strings::Contains(dep.Version, "TOP-SECRET"));
  }

  // Files that do not.
  const std::string kBad[] = {
      "",
      "this is not XML",
      "{\"project\": {}}",
      "<project><groupId>x</project>",
      "<settings><groupId>x</groupId></settings>",
      "<project>" + std::string(1000, '<'),
      std::string("<project>\0</project>", 20),
  };
  // Empty, non-XML, unclosed, wrong-root, truncated and embedded-NUL inputs must all fail with the
  // same prefix.
  for (const std::string& text : kBad) {
    auto p = ParseString(text);
    ASSERT_FALSE(p.ok()) << text.substr(0, 40);
    EXPECT_TRUE(strings::StartsWith(p.status().message(), "unable to unmarshal pom file. Reason: "))
        << p.status().message();
  }
  auto wrong_root = ParseString("<settings/>");
  // The reason names both the expected root element and the one found.
  EXPECT_EQ(wrong_root.status().message(),
            "unable to unmarshal pom file. Reason: expected element type <project> but have <settings>");
  const fs::path bad = dir.Write("apps/x/pom.xml", "garbage");
  // ParseFile reports parse errors with the same prefix as ParseString.
  EXPECT_TRUE(
      strings::StartsWith(ParseFile(bad.string()).status().message(), "unable to unmarshal pom file"));
}

}  // namespace
}  // namespace gleaner::pom
