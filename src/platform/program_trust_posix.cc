/*
 * Decides whether a program file, and every folder from "/" down to it, can be changed only by
 * root and the given identity. ResolveTrustedProgram resolves links and checks each path entry
 * with checkEntry. FindTrustedProgram walks a search path as a shell would and hands the first
 * executable match to ResolveTrustedProgram.
 */
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "base/strings.h"
#include "platform/program_trust.h"

namespace gleaner::platform {
namespace {

bool trustedUid(uid_t uid, const Identity& me) { return uid == 0 || uid == me.uid; }
bool trustedGid(gid_t gid, const Identity& me) { return gid == 0 || gid == me.gid; }

// An access list beyond the mode bits (the group bits then only show its widest grant).
bool hasAccessList(const std::string& path) {
  // A size query: a non-negative result means the attribute exists. It is consulted only when the
  // group-write bit is set.
  return ::lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

// Ok when only root and `me` can change the entry `path` itself (replacing entries inside a
// folder is a change of the folder).
Status checkEntry(const std::string& path, const Identity& me) {
  struct stat st;
  // lstat checks the entry itself, not what a link points to.
  if (::lstat(path.c_str(), &st) != 0) return Status::Errorf("lstat {}: {}", path, std::strerror(errno));
  const bool sticky_dir = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  if (!trustedUid(st.st_uid, me)) return Status::Errorf("{} can be changed by uid {}", path, st.st_uid);
  if ((st.st_mode & S_IWOTH) != 0 && !sticky_dir)
    return Status::Errorf("{} can be changed by any account", path);
  if ((st.st_mode & S_IWGRP) != 0 && !sticky_dir) {
    if (!trustedGid(st.st_gid, me)) return Status::Errorf("{} can be changed by group {}", path, st.st_gid);
    if (hasAccessList(path))
      return Status::Errorf("{} can be changed by the accounts its access list names", path);
  }
  return Status::Ok();
}

}  // namespace

Result<std::string> ResolveTrustedProgram(const std::string& program, const Identity& me) {
  // A NUL inside the string would cut the path that c_str hands to realpath.
  if (program.empty() || program.find('\0') != std::string::npos) {
    return Status::Errorf("{}: not a regular file", program);
  }
  char resolved[PATH_MAX];
  if (::realpath(program.c_str(), resolved) == nullptr) {
    return Status::Errorf("realpath {}: {}", program, std::strerror(errno));
  }
  std::string path = resolved;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Status::Errorf("lstat {}: {}", path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Status::Errorf("{}: not a regular file", program);
  // "/", then every folder down to the file itself.
  if (Status root = checkEntry("/", me); !root.ok()) return root;
  // Example "/usr/bin/tool": checks "/usr", then "/usr/bin"; then, with at at npos, substr(0,
  // npos) is the whole "/usr/bin/tool", and the loop ends.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    if (Status entry = checkEntry(path.substr(0, at), me); !entry.ok()) return entry;
    if (at == std::string::npos) break;
  }
  return path;
}

Result<std::string> FindTrustedProgram(std::string_view name, std::string_view search_path,
                                       const Identity& me) {
  const std::string program(name);
  for (std::string_view dir : strings::Split(search_path, ":")) {
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + program;
    struct stat st;
    // stat follows links here. A missing, non-regular or non-executable candidate lets the search
    // go on to the next folder, but a found one that fails the trust check ends the search.
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(candidate.c_str(), X_OK) != 0) {
      continue;
    }
    auto trusted = ResolveTrustedProgram(candidate, me);
    if (!trusted.ok()) return trusted.status().Wrap("not running " + program);
    return trusted;
  }
  return Status::Make(Status::Kind::kNotFound,
                      "exec: \"" + program + "\": executable file not found in $PATH");
}

}  // namespace gleaner::platform
