// Copying files and folder trees while keeping modification times. A failed file or sub-folder
// is logged and skipped; symbolic links are never followed into folders, so link loops end.
// Thread-safe as long as the trees involved are not changed meanwhile.
#pragma once

#include <cstddef>
#include <string>

#include "base/status.h"

namespace gleaner::fsutil {

// The buffer size every caller passes to copyFileBuffered.
inline constexpr size_t kCopyBufferSize = 1000;

// Copies the regular file `src` (a link to a regular file is followed) to the new file `dst`
// through a buffer of `buffer_size` bytes, then gives `dst` the modification time of `src` as
// both access and modification time. Errors: the file system's error unchanged; "%s is not a
// regular file" (src); "file %s already exists" (dst; an existing file is never overwritten).
// A copy that fails part-way leaves the partial destination.
Status copyFileBuffered(const std::string& src, const std::string& dst, size_t buffer_size);
// copyFileBuffered without carrying the modification time over: the copy keeps the time of its
// writing. Same errors.
Status copyFileContents(const std::string& src, const std::string& dst, size_t buffer_size);

// Copies the folder `src` with everything in it to `dst` (made with missing parents). A child
// that cannot be copied is logged at error level ("can't copy folder %s to %s, %v" or "can't
// copy file %s to %s, %v") and skipped; links are copied as files, so a link to a folder is
// logged as a failed file copy. Fails only when `src` cannot be inspected or read or `dst`
// cannot be made (an error while reading the entries is returned after the rest is copied).
Status copyFolder(const std::string& src, const std::string& dst);

}  // namespace gleaner::fsutil
