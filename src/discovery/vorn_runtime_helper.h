// VornRuntimeHelper: a runtime together with the path of its applications folder, answering the
// names of the deployed applications. Holds a reference to the VornProcess, which must outlive it.
// Thread-safe for concurrent reads.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "discovery/vorn_process.h"

namespace gleaner::discovery {

class VornRuntimeHelper {
 public:
  // The applications folder is the runtime home's "apps".
  explicit VornRuntimeHelper(const VornProcess& vp);
  VornRuntimeHelper(const VornProcess& vp, std::string apps_folder)
      : vp_(vp), appsFolder_(std::move(apps_folder)) {}

  // Names of the applications, one per "<name>-anchor.txt" marker in the applications folder, in
  // byte order of the marker names. A missing folder gives an empty list; an unreadable one the
  // error "can't get application names, {}".
  Result<std::vector<std::string>> GetApplicationNames() const;

  const std::string& appsFolder() const { return appsFolder_; }
  std::string StringPid() const { return vp_.StringPid(); }
  std::string ToJSON() const { return vp_.ToJSON(); }

 private:
  const VornProcess& vp_;
  std::string appsFolder_;
};

}  // namespace gleaner::discovery
