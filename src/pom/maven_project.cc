/*
 * Builds a MavenProject from pom XML with pugixml and answers property and version questions about
 * it. Elements are matched by local name through eachChild, so a namespace prefix is ignored.
 * readText keeps the last occurrence of a scalar, and readList appends every occurrence of a list.
 * ParseFile reads the file in bounded blocks and passes the bytes to ParseString. NormalizeVersion
 * resolves a one-level "${name}" placeholder through GetProperty.
 */
#include "pom/maven_project.h"

#include <pugixml.hpp>

#include "base/semver.h"
#include "base/strings.h"
#include "platform/files.h"

namespace gleaner::pom {
namespace {

// Drops everything up to the first colon, so "pom:version" gives "version". A name with no colon
// is returned whole.
std::string_view localName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Calls fn for each child element of `parent` whose local name is `name`, in document order.
template <typename Fn>
void eachChild(const pugi::xml_node& parent, std::string_view name, Fn fn) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    // Only element children count; text and other node kinds between them are skipped.
    if (c.type() == pugi::node_element && localName(c) == name) fn(c);
  }
}

// The character data directly inside `n` (text and CDATA sections), exactly as written.
std::string textOf(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    // Pieces are joined without trimming: text " 1.0" followed by a CDATA section "-rc" gives "
    // 1.0-rc".
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

// A text field: every occurrence replaces the value, the last one stays.
void readText(const pugi::xml_node& parent, std::string_view name, std::string* out) {
  // A missing element leaves *out as it was. With <version>1</version><version>2</version> the
  // result is "2".
  eachChild(parent, name, [&](const pugi::xml_node& c) { *out = textOf(c); });
}

// A list read from "<outer><inner/>...</outer>"; several outer elements add to the same list.
template <typename T, typename Fn>
void readList(const pugi::xml_node& parent, std::string_view outer, std::string_view inner,
              std::vector<T>* out, Fn read_one) {
  eachChild(parent, outer, [&](const pugi::xml_node& o) {
    // Visits each outer element in document order, then each inner element within it, so two
    // <dependencies> blocks yield one list in file order.
    eachChild(o, inner, [&](const pugi::xml_node& i) { out->push_back(read_one(i)); });
  });
}

Repository readRepository(const pugi::xml_node& n) {
  Repository r;
  readText(n, "id", &r.ID);
  readText(n, "name", &r.Name);
  readText(n, "url", &r.URL);
  return r;
}

Dependency readDependency(const pugi::xml_node& n) {
  Dependency d;
  readText(n, "groupId", &d.GroupID);
  readText(n, "artifactId", &d.ArtifactID);
  readText(n, "version", &d.Version);
  readText(n, "classifier", &d.Classifier);
  readText(n, "type", &d.Type);
  readText(n, "scope", &d.Scope);
  readList(n, "exclusions", "exclusion", &d.Exclusions, [](const pugi::xml_node& e) {
    Exclusion x;
    readText(e, "groupId", &x.GroupID);
    readText(e, "artifactId", &x.ArtifactID);
    return x;
  });
  return d;
}

void readBuild(const pugi::xml_node& parent, Build* out) {
  // Plugins from every <build> child go into the same list.
  eachChild(parent, "build", [&](const pugi::xml_node& b) {
    readList(b, "plugins", "plugin", &out->Plugins, [](const pugi::xml_node& p) {
      Plugin x;
      readText(p, "groupId", &x.GroupID);
      readText(p, "artifactId", &x.ArtifactID);
      readText(p, "version", &x.Version);
      return x;
    });
  });
}

}  // namespace

Result<MavenProject> ParseString(std::string_view bytes) {
  pugi::xml_document doc;
  // Whitespace-only text is kept so that values are read exactly as written. No option of the
  // reader loads a DTD or an external entity: entity references other than the predefined and
  // numeric ones are left as they are.
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
  // The length is passed explicitly, so the bytes need no terminating zero.
  pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size(), options);
  if (!r) {
    // offset is the reader's byte position of the error in the input.
    return Status::Errorf("unable to unmarshal pom file. Reason: {} at offset {}", r.description(), r.offset);
  }
  pugi::xml_node root = doc.document_element();
  if (!root) return Status::Error("unable to unmarshal pom file. Reason: no root element");
  // Compared by local name, so a prefixed root such as "m:project" is accepted.
  if (localName(root) != "project") {
    return Status::Errorf(
        "unable to unmarshal pom file. Reason: expected element type <project> but have <{}>",
        localName(root));
  }
  MavenProject p;
  readText(root, "modelVersion", &p.ModelVersion);
  // Several <parent> elements overwrite field by field: a groupId from the first survives when the
  // second has only a version.
  eachChild(root, "parent", [&](const pugi::xml_node& n) {
    readText(n, "groupId", &p.Parent.GroupID);
    readText(n, "artifactId", &p.Parent.ArtifactID);
    readText(n, "version", &p.Parent.Version);
  });
  readText(root, "groupId", &p.GroupID);
  readText(root, "artifactId", &p.ArtifactID);
  readText(root, "version", &p.Version);
  readText(root, "packaging", &p.Packaging);
  readText(root, "name", &p.Name);
  readList(root, "repositories", "repository", &p.Repositories, readRepository);
  eachChild(root, "properties", [&](const pugi::xml_node& props) {
    for (pugi::xml_node c = props.first_child(); c; c = c.next_sibling()) {
      // Every element child becomes a property keyed by its local name, holding its raw text. A
      // repeated name keeps the last value.
      if (c.type() == pugi::node_element) p.Properties[std::string(localName(c))] = textOf(c);
    }
  });
  eachChild(root, "dependencyManagement", [&](const pugi::xml_node& dm) {
    readList(dm, "dependencies", "dependency", &p.DependencyManagement.Dependencies, readDependency);
  });
  readList(root, "dependencies", "dependency", &p.Dependencies, readDependency);
  // One Profile is made per profiles element, with its id and build read from that element's own
  // children.
  eachChild(root, "profiles", [&](const pugi::xml_node& n) {
    Profile prof;
    readText(n, "id", &prof.ID);
    readBuild(n, &prof.Build);
    p.Profiles.push_back(std::move(prof));
  });
  readBuild(root, &p.Build);
  readList(root, "pluginRepositories", "pluginRepository", &p.PluginRepositories, readRepository);
  return p;
}

Result<MavenProject> ParseFile(const std::string& path) {
  // Project files come from runtime homes: never read through a link, nor from a FIFO or device.
  auto in = platform::File::OpenRegularForRead(path);
  if (!in.ok()) return Status::Errorf("can't open file {}, {}", path, in.status().message());
  std::string bytes;
  char block[64 * 1024];
  while (true) {
    auto got = in->Read(block, sizeof block);
    if (!got.ok()) return Status::Errorf("can't read file {}, {}", path, got.status().message());
    // A zero-byte read marks the end of the file.
    if (*got == 0) break;
    // Checked before appending, so the buffer never exceeds kMaxProjectFileBytes (64 << 20 =
    // 67108864 bytes). A file of exactly that size is accepted.
    if (bytes.size() + *got > kMaxProjectFileBytes) {
      return Status::Errorf("can't read file {}, read {}: file larger than {} bytes", path, path,
                            kMaxProjectFileBytes);
    }
    bytes.append(block, *got);
  }
  return ParseString(bytes);
}

std::optional<std::string> MavenProject::GetProperty(std::string_view name) const {
  // The map is ordered by exact key, so a match that ignores case needs a full scan that lowers
  // each key.
  const std::string want = strings::ToLower(name);
  for (const auto& [key, value] : Properties) {
    if (strings::ToLower(key) == want) return value;
  }
  return std::nullopt;
}

NormalizedVersion MavenProject::NormalizeVersion(std::string_view version) const {
  if (semver::IsValid(version)) return {std::string(version), true};
  // For "${app.version}" (14 characters), substr(2, 11) gives the property name "app.version".
  if (version.size() >= 2 && strings::StartsWith(version, "${") && strings::EndsWith(version, "}")) {
    auto value = GetProperty(version.substr(2, version.size() - 3));
    // Only one level is resolved: a property whose value is itself a placeholder, or is not a
    // semantic version, falls through to not usable.
    if (value && semver::IsValid(*value)) return {*value, true};
  }
  // The written text is kept, marked not usable.
  return {std::string(version), false};
}

std::string MavenProject::VornVersion() const {
  // Both names are looked up ignoring case, and app.runtime wins when both exist.
  if (auto v = GetProperty("app.runtime")) return *v;
  if (auto v = GetProperty("vorn.version")) return *v;
  return "";
}

}  // namespace gleaner::pom
