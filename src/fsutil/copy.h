// Copying files and folder trees while keeping modification times. A failed file or sub-folder
// is logged and skipped. Links are never followed below the folder being copied: a link is
// recorded in the log as a link, with its target, and its content is not copied; only regular
// files are copied as files. Copies are private: folders 0700, files readable (and writable where
// the source is) by the tool's account alone, whatever the source's or the umask's bits.
// Thread-safe as long as the destination trees are not changed meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/files.h"

namespace gleaner::fsutil {

// The buffer size every caller passes to copyFileBuffered.
inline constexpr size_t kCopyBufferSize = 1000;
// The mode of the folders a copy makes.
inline constexpr uint32_t kPrivateFolderMode = 0700;
// The mode of the files the tool writes itself.
inline constexpr uint32_t kPrivateFileMode = 0600;

// The mode of a copy of a file with permission bits `source_mode`: owner read, owner write when
// the source has it, nothing for group and others.
uint32_t PrivateCopyMode(uint32_t source_mode);

// Copies the regular file `src` to the new file `dst` through a buffer of `buffer_size` bytes,
// then gives `dst` the modification time of `src` as both access and modification time. A link
// as `src` is not followed. Errors: the file system's error unchanged; "%s is not a regular file"
// (src), with ": a link to <target>" for a link; "file %s already exists" (dst; an existing file
// is never overwritten). A copy that fails part-way leaves the partial destination.
Status copyFileBuffered(const std::string& src, const std::string& dst, size_t buffer_size);
// copyFileBuffered without carrying the modification time over: the copy keeps the time of its
// writing. Same errors.
Status copyFileContents(const std::string& src, const std::string& dst, size_t buffer_size);
// copyFileBuffered of the file `relative` below the open folder `dir`, reached without following
// any link on the way; `keep_time` carries the modification time over. `*write_failed` (when
// given) is set when the copy itself could not be written (a full disk), as opposed to a source
// that could not be read or a destination already there.
Status CopyFileAt(const platform::Dir& dir, std::string_view relative, const std::string& dst, bool keep_time,
                  bool* write_failed = nullptr);

// Copies the folder `src` (links along the path itself are followed) with everything in it to
// `dst` (made with missing parents). A child that cannot be copied is logged at error level
// ("can't copy folder %s to %s, %v" or "can't copy file %s to %s, %v") and skipped; a link is
// logged at warning level and not copied (LogSkippedLink). Fails when `src` cannot be opened or
// `dst` cannot be made; after the rest is copied, with an error while reading the entries, or
// with the first file that could not be written (a full disk: the copy is not whole).
Status copyFolder(const std::string& src, const std::string& dst);
// copyFolder of an open folder.
Status CopyTree(const platform::Dir& src, const std::string& dst);

// Logs at warning level that the link `relative` below `dir` was not copied:
// "<path> is a link to <target>, not copied" (both shown safely).
void LogSkippedLink(const platform::Dir& dir, std::string_view relative);

}  // namespace gleaner::fsutil
