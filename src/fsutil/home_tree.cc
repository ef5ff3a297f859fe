/*
 * Opens a runtime home one path element at a time, each relative to the folder before it.
 * OpenHomeFolder takes the home's real path once. When an element does not open as a folder but is
 * a link, followLink opens its target and accepts it only inside that real path or under the
 * administrator rule. ReadHomeFile opens the file's folder this way and reads the file in 64 KiB
 * blocks up to a byte bound.
 */
#include "fsutil/home_tree.h"

#include "base/logger.h"
#include "base/strings.h"
#include "base/text_cleaner.h"
#include "fsutil/paths.h"

namespace gleaner::fsutil {
namespace {

bool isInside(const std::string& real, const std::string& real_home) {
  // A home at "/" holds every real path; the added "/" keeps "/srv/app2" from counting as inside
  // "/srv/app".
  if (real_home == "/") return true;
  return real == real_home || strings::StartsWith(real, real_home + "/");
}

// Whether the link `link` (described by `link_info`) of the open folder `folder` can only have
// been made by root: a link of root's in a folder of root's that no one else may write to.
bool madeByAdministrator(const platform::Dir& folder, const platform::FileStat& link_info) {
  auto info = folder.Stat();
  // Mask 022 covers the group and other write bits: root must own both the link and its folder,
  // and nobody else may write that folder.
  return link_info.uid == 0 && info.ok() && info->uid == 0 && (info->mode & 022) == 0;
}

// Follows the link `name` of `folder` when the rules of OpenHomeFolder allow it.
Result<platform::Dir> followLink(const platform::Dir& folder, const std::string& name,
                                 const platform::FileStat& link_info, const std::string& real_home) {
  std::string path = JoinPath({folder.path(), name});
  auto target = folder.ReadLink(name);
  // The target only appears in messages, cleaned for the terminal; when ReadLink fails, its error
  // text is shown instead.
  std::string shown = target.ok() ? text::Clean(*target, text::Policy::kTerminal) : target.status().message();
  auto linked = folder.OpenLinkedDir(name);
  if (!linked.ok()) return linked.status();
  auto real = linked->RealPath();
  // A target whose real path cannot be read is not taken as inside, so only the administrator rule
  // can still accept it.
  if (real.ok() && isInside(*real, real_home)) {
    log::Debug("{} is a link to {} inside the runtime home, followed",
               text::Clean(path, text::Policy::kTerminal), shown);
    return linked;
  }
  if (madeByAdministrator(folder, link_info)) {
    log::Info("{} is a link to {} made by root, followed", text::Clean(path, text::Policy::kTerminal), shown);
    return linked;
  }
  return Status::Errorf("{} is a link to {} outside the runtime home, not followed",
                        text::Clean(path, text::Policy::kTerminal), shown);
}

}  // namespace

Result<platform::Dir> OpenHomeFolder(const std::string& home, std::string_view relative) {
  auto root = platform::Dir::Open(home);
  if (!root.ok()) return root.status();
  auto real_home = root->RealPath();
  if (!real_home.ok()) return real_home.status();
  platform::Dir current = std::move(*root);
  for (const std::string& name : strings::Split(relative, "/")) {
    // Leading, trailing or repeated slashes give empty elements, which are skipped, so an empty
    // `relative` opens the home itself.
    if (name.empty()) continue;
    auto next = current.OpenDir(name);
    if (!next.ok()) {
      auto info = current.StatEntry(name);
      // Only a link gets a second try; any other failure returns OpenDir's own error.
      if (!info.ok() || !info->IsLink()) return next.status();
      next = followLink(current, name, *info, *real_home);
      if (!next.ok()) return next.status();
    }
    current = std::move(*next);
  }
  return current;
}

Result<std::string> ReadHomeFile(const std::string& home, std::string_view relative, size_t max_bytes) {
  size_t slash = relative.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  auto dir = OpenHomeFolder(home, folder);
  if (!dir.ok()) return dir.status();
  auto file = dir->OpenFile(name);
  if (!file.ok()) return file.status();
  std::string content;
  char block[64 * 1024];
  for (;;) {
    auto n = file->Read(block, sizeof block);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    // The check runs before appending, so content never exceeds max_bytes; a file of exactly
    // max_bytes is accepted because the loop ends on the zero-length read.
    if (content.size() + *n > max_bytes)
      return Status::Errorf("{} is larger than {} bytes", file->path(), max_bytes);
    content.append(block, *n);
  }
  return content;
}

}  // namespace gleaner::fsutil
