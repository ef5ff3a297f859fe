// Copying files and folder trees out of places that other accounts write (a runtime home) into
// the tool's work folder, within bounds. The bytes move through platform::CopyData. A run's
// copies share one CopyAccount: a total budget, a cap per file, a depth bound for folder trees,
// and the record of what was left out (a file larger than what it may take, a folder too deep),
// which the run's manifest lists. A file's size is the one its folder reports (a sparse file counts
// every byte it would write), and no copy ever writes more than it was allowed, however the file
// grows meanwhile.
//
// Links are never followed below the folder being copied: a link is recorded in the log as a
// link, with its target, and its content is not copied; only regular files are copied as files.
// Copies are private: folders 0700, files readable (and writable where the source is) by the
// tool's account alone, whatever the source's or the umask's bits. A failed file or sub-folder is
// logged and skipped. Not thread-safe: a CopyAccount and the copies that use it belong to one
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "base/status.h"
#include "fsutil/tree_walk.h"
#include "platform/file_copy.h"
#include "platform/files.h"

namespace gleaner::fsutil {

// The mode of the folders a copy makes.
inline constexpr uint32_t kPrivateFolderMode = 0700;
// The mode of the files the tool writes itself.
inline constexpr uint32_t kPrivateFileMode = 0600;

// The mode of a copy of a file with permission bits `source_mode`: owner read, owner write when
// the source has it, nothing for group and others.
uint32_t PrivateCopyMode(uint32_t source_mode);

inline constexpr uint64_t kDefaultCopyMaxTotal = uint64_t{2} << 30;
inline constexpr uint64_t kDefaultCopyMaxFile = uint64_t{512} << 20;
inline constexpr std::string_view kCopyMaxTotalSetting = "GLEANER_COPY_MAX_TOTAL";
inline constexpr std::string_view kCopyMaxFileSetting = "GLEANER_COPY_MAX_FILE";
inline constexpr std::string_view kWalkMaxDepthSetting = "GLEANER_WALK_MAX_DEPTH";

struct CopyLimits {
  uint64_t max_total = kDefaultCopyMaxTotal;  // bytes all copies of one run may write
  uint64_t max_file = kDefaultCopyMaxFile;    // bytes of the largest file copied whole (or hashed)
  int max_depth = kDefaultWalkMaxDepth;       // levels of folders a walk goes down (WalkOptions)
};

// The limits that the settings give: size texts (fsutil/size_text.h) and a whole number of levels
// from 1 to kMostWalkMaxDepth. A value that does not read keeps its default, with a warning record
// that names the setting.
CopyLimits CopyLimitsFrom(const settings::Settings& s);

// An entry that a copy left out, whole or in part.
struct LeftOut {
  std::string path;           // the source's path
  uint64_t bytes = 0;         // a file's size (holes counted); 0 for a folder
  uint64_t copied_bytes = 0;  // a file cut to its newest lines: the bytes kept; else 0
  std::string reason;         // "larger than the per-file cap of 512 MiB (GLEANER_COPY_MAX_FILE)", ...
  bool operator==(const LeftOut&) const = default;
};

// The copies of one run: what they may still write, and what they left out.
class CopyAccount {
 public:
  // At most this many entries are kept between two TakeNotes; the rest are counted in one more.
  static constexpr size_t kMaxNotes = 1000;

  explicit CopyAccount(const CopyLimits& limits, std::stop_token stop = {});

  const CopyLimits& limits() const { return limits_; }
  // A stop requested here (Ctrl-C) ends the copies between two blocks.
  const std::stop_token& stop() const { return stop_; }
  // The bytes the total budget still holds.
  uint64_t Left() const { return limits_.max_total - spent_; }
  // The most bytes one file may take now: the per-file cap or what is left, the smaller.
  uint64_t Allowance() const;
  // Takes `bytes` from the budget (never more than is left).
  void Spend(uint64_t bytes);
  // Why a file of `size` bytes, more than Allowance(), is not copied whole: "larger than the
  // per-file cap of <cap> (GLEANER_COPY_MAX_FILE)" or "does not fit in the <left> left of the copy
  // budget of <total> (GLEANER_COPY_MAX_TOTAL)".
  std::string WhyNotWhole(uint64_t size) const;
  // Records `entry` and logs it at warning level (the first few of a run; the rest at debug level).
  void Note(LeftOut entry);
  // Notes the folder `path`, not walked because it lies at the depth bound: "a folder deeper than
  // <n> levels (GLEANER_WALK_MAX_DEPTH)".
  void NoteTooDeep(const std::string& path);
  // The entries noted since the last call, in order; beyond kMaxNotes, one last entry with an
  // empty path counts the rest and their bytes ("<n> more entries left out").
  std::vector<LeftOut> TakeNotes();

 private:
  CopyLimits limits_;
  std::stop_token stop_;
  uint64_t spent_ = 0;
  std::vector<LeftOut> notes_;
  uint64_t more_notes_ = 0;
  uint64_t more_bytes_ = 0;
  uint64_t logged_ = 0;
};

// How CopyFileAt copies one file.
struct FileCopy {
  bool keep_time = true;                    // the copy gets the source's modification time as both times
  uint64_t max_bytes = platform::kCopyAll;  // the most bytes the copy may hold
  // A file larger than max_bytes is cut to its newest lines that fit (a log); false: it is left
  // out, and no copy is made.
  bool keep_newest = false;
  std::stop_token stop;  // ends the copy between two blocks (kInterrupted)
};

// What CopyFileAt did with one file.
struct FileCopied {
  uint64_t size = 0;      // the source's size when it was opened
  uint64_t bytes = 0;     // bytes written to the copy
  bool left_out = false;  // no copy made: larger than max_bytes (or, cut, no line start fit)
  bool cut = false;       // only the newest lines were copied
};

// Copies the regular file `relative` below the open folder `dir`, reached without following any
// link on the way, to the new file `dst`, as `how` says. A file that grows during the copy is
// copied only up to the size it had when opened (within max_bytes). A cut copy starts at the
// first line start within the file's last max_bytes bytes. `*write_failed` (when given) is set when
// the copy itself could not be written (a full disk), as opposed to a source that could not be
// read or a destination already there. Errors: those of opening the file; "file <dst> already
// exists" (an existing file is never overwritten); those of platform::CopyData. A copy that fails
// part-way leaves the partial destination.
Result<FileCopied> CopyFileAt(const platform::Dir& dir, std::string_view relative, const std::string& dst,
                              const FileCopy& how, bool* write_failed = nullptr);

// CopyFileAt within `account`: a file larger than the account's allowance is left out (noted with
// its size and why), else copied whole and its bytes spent.
Result<FileCopied> CopyFileWithin(const platform::Dir& dir, std::string_view relative, const std::string& dst,
                                  CopyAccount& account, bool* write_failed = nullptr);

// Copies the folder `src` with everything in it to `dst` (made with missing parents) within
// `account`: each file as CopyFileWithin; a folder at the account's depth bound is made empty and
// noted (CopyAccount::NoteTooDeep). A child that cannot be copied is
// logged at error level ("can't copy folder {} to {}, {}" or "can't copy file {} to {}, {}") and
// skipped; a link is logged at warning level and not copied (LogSkippedLink). Folders get their
// source's modification time. Fails when `src` cannot be read or `dst` cannot be made; after the
// rest is copied, with an error while reading the entries of `src`, or with the first file that
// could not be written (a full disk: the copy is not whole); kInterrupted when the account's stop
// was requested.
Status CopyTree(const platform::Dir& src, const std::string& dst, CopyAccount& account);

// Logs at warning level that the link `relative` below `dir` was not copied:
// "<path> is a link to <target>, not copied" (both shown safely).
void LogSkippedLink(const platform::Dir& dir, std::string_view relative);

}  // namespace gleaner::fsutil
