// The project model of a Maven project file ("pom.xml"): the elements the tool reads, matched by
// local name with their text exactly as written, and the operations on the model (properties and
// version placeholders). The parser never resolves entities or fetches anything. A parsed
// MavenProject is a plain value: read it from several threads freely.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace gleaner::pom {

struct Parent {
  std::string GroupID;
  std::string ArtifactID;
  std::string Version;
};

struct Repository {
  std::string ID;
  std::string Name;
  std::string URL;
};

using PluginRepository = Repository;

struct Exclusion {
  std::string GroupID;
  std::string ArtifactID;
};

struct Dependency {
  std::string GroupID;
  std::string ArtifactID;
  std::string Version;
  std::string Classifier;
  std::string Type;
  std::string Scope;
  std::vector<Exclusion> Exclusions;
};

struct Plugin {
  std::string GroupID;
  std::string ArtifactID;
  std::string Version;
};

struct Build {
  std::vector<Plugin> Plugins;
};

struct Profile {
  std::string ID;
  pom::Build Build;
};

struct DependencyManagement {
  std::vector<Dependency> Dependencies;
};

// Property name (local name of the child of "properties") to its text.
using Properties = std::map<std::string, std::string>;

// A version and whether it is a usable semantic version.
struct NormalizedVersion {
  std::string version;
  bool usable = false;
};

struct DependencyCheck;

struct MavenProject {
  std::string ModelVersion;
  pom::Parent Parent;
  std::string GroupID;
  std::string ArtifactID;
  std::string Version;
  std::string Packaging;
  std::string Name;
  std::vector<Repository> Repositories;
  pom::Properties Properties;
  pom::DependencyManagement DependencyManagement;
  std::vector<Dependency> Dependencies;
  std::vector<Profile> Profiles;  // one per "profiles" element
  pom::Build Build;
  std::vector<PluginRepository> PluginRepositories;

  // The value of the property whose name equals `name` ignoring ASCII case; nothing when none
  // does. With several such properties, which one answers is not fixed.
  std::optional<std::string> GetProperty(std::string_view name) const;
  // `version` itself when it is a semantic version; else, for a placeholder "${name}", the
  // property's value when that is a semantic version; else `version` marked not usable.
  NormalizedVersion NormalizeVersion(std::string_view version) const;
  // The runtime version the project targets: property "app.runtime", else "vorn.version", else "".
  std::string VornVersion() const;
  // Looks the project's Ostrand dependencies up in the asset catalogue (see dependency_check.h).
  DependencyCheck CheckDependenciesVersion() const;
};

// Files larger than this are refused by ParseFile.
inline constexpr size_t kMaxProjectFileBytes = 64 << 20;

// Reads and parses a project file. Errors: "can't open file {}, {}"; "can't read file {}, {}"
// (also for a file larger than kMaxProjectFileBytes); those of ParseString.
Result<MavenProject> ParseFile(const std::string& path);
// Parses a project file's bytes. Error: "unable to unmarshal pom file. Reason: {}" with the XML
// reader's message, also when the root element is not "project".
Result<MavenProject> ParseString(std::string_view bytes);

}  // namespace gleaner::pom
