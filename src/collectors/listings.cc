#include "collectors/listings.h"

namespace gleaner::collectors {

// Placeholders until these collectors are built.
Result<std::string> FilesListing(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("FilesListing is not available in this build yet");
}

Result<std::string> TreeListing(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("TreeListing is not available in this build yet");
}

Result<std::string> DiskUsage(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("DiskUsage is not available in this build yet");
}

}  // namespace gleaner::collectors
