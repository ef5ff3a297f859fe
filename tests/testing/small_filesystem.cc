/*
 * Mounts a size-limited tmpfs over the temporary folder held in dir_. The destructor unmounts it
 * in its body, before dir_ is destroyed and removes the folder. Fill writes zeros into the mount
 * until it refuses more data.
 */
#include "testing/small_filesystem.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace gleaner::testing {

SmallFilesystem::SmallFilesystem(size_t bytes) {
  // Without root, the object stays unmounted and only reason_ is set.
  if (::geteuid() != 0) {
    reason_ = "mounting a small file system needs root";
    return;
  }
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    reason_ = std::string("can't mount a tmpfs here: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallFilesystem::~SmallFilesystem() {
  // MNT_DETACH lets the unmount go through even while files inside are still open.
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

void SmallFilesystem::Fill() const {
  int fd = ::open((dir_.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char block[4096] = {};
  // Whole blocks first, then byte by byte into the last partly used page.
  for (size_t size : {sizeof block, size_t{1}}) {
    while (::write(fd, block, size) > 0) {
    }
  }
  ::close(fd);
}

}  // namespace gleaner::testing
