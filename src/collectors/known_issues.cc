/*
 * Checks the applications of a runtime for dependencies with newer versions and saves a
 * known-issues report. checkConnectorVersions picks the apps folder (the copy in the work folder
 * first, then the runtime home's), treats each "<app>-anchor.txt" file there as one application,
 * finds its first pom.xml and asks pom::CheckDependenciesVersion which dependencies can be
 * updated. It also records project files that could not be parsed and dependencies that could not
 * be checked. KnownIssues writes the report with write(), logs a warning for any issue found, and
 * returns an error naming what was left unchecked while still keeping the saved file.
 */
#include "collectors/known_issues.h"

#include "base/logger.h"
#include "base/settings.h"
#include "base/strings.h"
#include "collectors/java_runner.h"
#include "fsutil/folder_helper.h"
#include "fsutil/paths.h"
#include "fsutil/wildcard.h"
#include "pom/maven_project.h"

namespace gleaner::collectors {
namespace {

constexpr std::string_view kAnchorSuffix = "-anchor.txt";

std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// The first file named "pom.xml" met by a depth-first walk in name order; empty when none.
std::string findProjectFile(const std::string& app_folder) {
  std::vector<fsutil::FolderItem> items;
  // A walk that stops on an unreadable entry still offers what it found before it.
  (void)fsutil::FolderHelper{app_folder}.GetItems(&items);
  for (const auto& item : items) {
    if (item.Name() == "pom.xml") return item.Path;
  }
  return "";
}

// The applications folder to read: the copy in the work folder, else the runtime home's.
std::string appsFolder(const discovery::VornProcess& vp, const std::string& work_dir) {
  std::string copied = fsutil::JoinPath({work_dir, "apps"});
  if (fsutil::FolderHelper{copied}.IsValid()) return copied;
  // An empty home would make a relative "apps" path, so no home means no folder and no check.
  if (vp.VornHome.empty()) return "";  // never the tool's own current folder
  std::string home_apps = fsutil::JoinPath({vp.VornHome, "apps"});
  if (fsutil::FolderHelper{home_apps}.IsValid()) return home_apps;
  return "";
}

}  // namespace

namespace {

// "<N> <one or many> could not be <what>: <a>; <b>"; empty for no names.
std::string notDone(const std::vector<std::string>& names, std::string_view one, std::string_view many,
                    std::string_view what) {
  // Example: two names give "2 dependencies could not be checked: a; b", flattened onto one line.
  if (names.empty()) return "";
  return fmt::format("{} {} could not be {}: {}", names.size(), names.size() == 1 ? one : many, what,
                     oneLine(strings::Join(names, "; ")));
}

}  // namespace

std::string knownIssues::incompleteness() const {
  std::vector<std::string> parts;
  // Empty parts are dropped, so a report with nothing unchecked yields an empty string.
  for (std::string part : {notDone(unchecked_dependencies, "dependency", "dependencies", "checked"),
                           notDone(unread_projects, "project file", "project files", "read")}) {
    if (!part.empty()) parts.push_back(std::move(part));
  }
  return strings::Join(parts, ". ");
}

std::string knownIssues::write() const {
  std::string out = complete()
                        ? fmt::format("{} Known issues found.\n", issues.size())
                        : fmt::format("{} Known issues found; the check is incomplete.\n", issues.size());
  for (const std::string& line : {notDone(unchecked_dependencies, "dependency", "dependencies", "checked"),
                                  notDone(unread_projects, "project file", "project files", "read")}) {
    if (!line.empty()) out += line + "\n";
  }
  // Issues are numbered from 0: the first is "Known Issue # 0".
  for (size_t i = 0; i < issues.size(); i++) {
    const knownIssue& k = issues[i];
    // Names, descriptions and affected objects are flattened to one line each so that a stray line
    // end cannot break the report layout.
    out += fmt::format("\nKnown Issue # {}\nName : {}\nDescription : {}", i, oneLine(k.name),
                       oneLine(k.description));
    for (const auto& obj : k.affectedObjects) out += "\n\t" + oneLine(obj);
    out += "\n";
  }
  return out;
}

knownIssues checkConnectorVersions(const discovery::VornProcess& vp, const std::string& work_dir,
                                   const pom::CheckConfig& check) {
  knownIssues found;
  const std::string apps = appsFolder(vp, work_dir);
  // No apps folder means an empty report, which counts as found nothing rather than as a failure.
  if (apps.empty()) return found;
  const std::string help = settings::Current().dependencies_help_url;
  for (const std::string& marker : fsutil::MatchingNames(apps, "*" + std::string(kAnchorSuffix))) {
    // Only the first occurrence of the suffix is removed: "shop-anchor.txt" names the application
    // folder "shop".
    const std::string app = strings::ReplaceFirst(marker, kAnchorSuffix, "");
    const std::string app_folder = fsutil::JoinPath({apps, app});
    const std::string pom_path = findProjectFile(app_folder);
    // An application without a pom.xml is skipped without being listed as unread.
    if (pom_path.empty()) continue;
    Result<pom::MavenProject> project = pom::ParseFile(pom_path);
    if (!project.ok()) {
      log::Debug("Can't parse pom {}, {}", pom_path, project.status().message());
      // The parse error goes into the report so the result shows that this project was not
      // checked.
      found.unread_projects.push_back(fmt::format("{} ({})", pom_path, project.status().message()));
      continue;
    }
    pom::DependencyCheck checked = pom::CheckDependenciesVersion(*project, check);
    for (const pom::UncheckedDependency& u : checked.Unchecked) {
      found.unchecked_dependencies.push_back(
          fmt::format("{}: {}:{} ({})", app, u.Original.GroupID, u.Original.ArtifactID, u.Reason));
    }
    std::vector<std::string> lines;
    for (const auto& r : checked.Results) {
      // Only results marked Updateable become affected lines; each line gives group, artifact,
      // current and latest version.
      if (!r.Updateable) continue;
      lines.push_back(fmt::format("{} {} {} new version {}", r.Original.GroupID, r.Original.ArtifactID,
                                  r.Original.Version, r.Latest.Version));
    }
    // An application with nothing to update adds no issue.
    if (lines.empty()) continue;
    found.issues.push_back({fmt::format("Application {} dependencies can be updated", app),
                            fmt::format("{} new dependencies version found for the application {}. check ",
                                        lines.size(), app_folder) +
                                help,
                            std::move(lines)});
  }
  return found;
}

Result<std::string> KnownIssues(const Context&, const discovery::VornProcess& vp,
                                const std::string& work_dir) {
  // Uses the default check configuration.
  knownIssues report = checkConnectorVersions(vp, work_dir);
  auto path = saveToFile(work_dir, "known_issues_" + vp.StringPid() + ".txt", report.write());
  if (!path.ok()) return path;
  if (!report.issues.empty()) {
    std::string message = fmt::format("Known issues found!!, please check file {} for details", *path);
    for (const knownIssue& issue : report.issues) message += "\n\tName : " + oneLine(issue.name);
    log::Warning("{}", message);
  }
  // The report file is already saved; the error points to it so the partial result is not lost.
  if (!report.complete())
    return Status::Errorf("{}; {} holds what was checked", report.incompleteness(), *path);
  return path;
}

}  // namespace gleaner::collectors
