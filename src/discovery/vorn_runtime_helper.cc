#include "discovery/vorn_runtime_helper.h"

#include <algorithm>

#include "base/strings.h"
#include "fsutil/paths.h"
#include "platform/files.h"

namespace gleaner::discovery {
namespace {
constexpr std::string_view kAnchorSuffix = "-anchor.txt";
}  // namespace

VornRuntimeHelper::VornRuntimeHelper(const VornProcess& vp)
    : vp_(vp), appsFolder_(fsutil::JoinPath({vp.VornHome, "apps"})) {}

Result<std::vector<std::string>> VornRuntimeHelper::GetApplicationNames() const {
  std::vector<std::string> names;
  // The folder is read directly rather than through a pattern, so that characters such as "["
  // or "*" in the path are taken literally.
  auto info = platform::Stat(appsFolder_);
  if (!info.ok() && info.status().Is(Status::Kind::kNotFound)) return names;
  if (info.ok() && !info->IsDir()) return names;
  // The folder is read directly rather than through a pattern, so that characters such as "["
  // or "*" in its path are taken literally.
  platform::DirListing listing = platform::ReadDir(appsFolder_);
  if (!listing.status.ok())
    return Status::Errorf("can't get application names, {}", listing.status.message());
  std::vector<std::string> markers;
  for (const auto& e : listing.entries) {
    // "*" matches any run of characters, the empty one included.
    if (strings::EndsWith(e.name, kAnchorSuffix)) markers.push_back(e.name);
  }
  std::sort(markers.begin(), markers.end());
  for (const auto& m : markers) names.push_back(strings::ReplaceFirst(m, kAnchorSuffix, ""));
  return names;
}

}  // namespace gleaner::discovery
