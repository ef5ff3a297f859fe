/*
 * Makes private copies of files and folder trees within one shared byte budget. CopyAccount holds
 * the limits, which CopyLimitsFrom reads from settings, falling back to defaults with a warning
 * when a value is bad. It also holds the bytes spent and notes on every entry left out.
 * CopyFileWithin takes the account's allowance, copies through CopyFileAt and spends what was
 * written. CopyTree drives WalkTree with a TreeCopier, which makes folders on entry, copies files,
 * logs and skips links, and carries folder times over on leave; its Outcome chooses which error is
 * returned.
 */
#include "fsutil/copy.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/logger.h"
#include "base/text_cleaner.h"
#include "fsutil/paths.h"
#include "fsutil/size_text.h"

namespace gleaner::fsutil {
namespace {

// Left-out entries logged at warning level per account; the rest go to the debug log (the
// manifest lists them all).
constexpr uint64_t kNotesLogged = 20;
// The block in which a cut copy looks for its first line start.
constexpr size_t kLineSearchBlock = 64 * 1024;

uint64_t sizeSetting(std::string_view name, const std::string& value, uint64_t fallback) {
  // Values that do not parse, or that parse to zero or less, fall back to the default.
  Result<int64_t> bytes = ParseSizeText(value);
  if (bytes.ok() && *bytes > 0) return static_cast<uint64_t>(*bytes);
  log::Warning("{}={} is not a size of at least one byte ({}); the default {} holds", name,
               text::Clean(value, text::Policy::kTerminal), bytes.ok() ? "zero" : bytes.status().message(),
               ByteSizeText(fallback));
  return fallback;
}

int depthSetting(const std::string& value) {
  int depth = 0;
  // The whole text must be consumed, so values such as "3x" or " 3" are rejected, as is any depth
  // outside 1..kMostWalkMaxDepth.
  auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), depth);
  if (err == std::errc() && end == value.data() + value.size() && depth >= 1 && depth <= kMostWalkMaxDepth)
    return depth;
  log::Warning("{}={} is not a whole number of levels from 1 to {}; the default {} holds",
               kWalkMaxDepthSetting, text::Clean(value, text::Policy::kTerminal), kMostWalkMaxDepth,
               kDefaultWalkMaxDepth);
  return kDefaultWalkMaxDepth;
}

// Where the newest lines of the open file `in` of `size` bytes begin that fit in `max_bytes`: the
// first line start at or after size - max_bytes; nullopt when no line starts there.
Result<std::optional<uint64_t>> newestLinesStart(platform::File& in, uint64_t size, uint64_t max_bytes,
                                                 const std::stop_token& stop) {
  // Example: size 1000 and max_bytes 300 give 700. When max_bytes is at least the size, this gives
  // 0 and the whole file fits.
  const uint64_t earliest = size - std::min(size, max_bytes);
  if (earliest == 0) return std::optional<uint64_t>(0);
  std::string block(kLineSearchBlock, '\0');
  // The byte before the earliest start tells whether a line starts right there.
  for (uint64_t at = earliest - 1; at < size;) {
    if (stop.stop_requested())
      return Status::Make(Status::Kind::kInterrupted, "read " + in.path() + ": interrupted");
    Result<size_t> n = in.ReadAt(block.data(), block.size(), at);
    if (!n.ok()) return n.status();
    // A read of zero bytes means the end of the file, so the search stops.
    if (*n == 0) break;
    size_t nl = std::string_view(block.data(), *n).find('\n');
    if (nl != std::string_view::npos) {
      uint64_t start = at + nl + 1;
      // A newline that is the file's last byte starts no line, so nothing fits.
      if (start >= size) break;
      return std::optional<uint64_t>(start);
    }
    at += *n;
  }
  return std::optional<uint64_t>();
}

// Copies a folder tree as a walk's visitor: folders are made as they are entered and get their
// source's time when left; files are copied within the account.
class TreeCopier : public WalkVisitor {
 public:
  TreeCopier(const std::string& dst, CopyAccount& account) : dst_(dst), account_(account) {}

  // Checking stop first makes an interruption end the walk before another file is opened.
  Next Visit(const WalkEntry& entry) override {
    if (account_.stop().stop_requested()) {
      interrupted_ = true;
      return Next::kStop;
    }
    // Links are never followed; only their target is logged.
    if (entry.type == platform::FileType::kSymlink) {
      LogSkippedLink(entry.parent, entry.name);
      return Next::kContinue;
    }
    if (entry.type == platform::FileType::kDirectory) return Next::kEnter;
    const std::string target = JoinPath({dst_, entry.relative});
    bool write_failed = false;
    Result<FileCopied> copied = CopyFileWithin(entry.parent, entry.name, target, account_, &write_failed);
    if (copied.ok()) return Next::kContinue;
    // An interruption stops the whole walk. Any other failure is logged and the walk goes on to
    // the next entry.
    if (copied.status().Is(Status::Kind::kInterrupted)) {
      interrupted_ = true;
      return Next::kStop;
    }
    log::Error("can't copy file {} to {}, {}", JoinPath({entry.parent.path(), entry.name}), target,
               copied.status().message());
    // Only the first failure on the copy side is kept for Outcome. Read failures are only logged.
    if (write_failed && write_error_.ok()) write_error_ = copied.status();
    return Next::kContinue;
  }

  bool Enter(const platform::Dir& dir, const std::string& relative, size_t) override {
    const std::string target = JoinPath({dst_, relative});
    Status made = platform::MakeFolders(target, kPrivateFolderMode);
    // One entry per Enter; Leave pops it, so the entries pair up in nesting order.
    made_.push_back(made.ok());
    if (made.ok()) return true;
    // An empty relative path is the tree's root. Its failure is kept for Outcome instead of being
    // logged here.
    if (relative.empty()) {
      root_error_ = made;
    } else {
      log::Error("can't copy folder {} to {}, {}", dir.path(), target, made.message());
    }
    return false;
  }

  Next Leave(const platform::Dir& dir, const std::string& relative, const Status& read) override {
    const std::string target = JoinPath({dst_, relative});
    const bool made = made_.back();
    made_.pop_back();
    // A folder whose time cannot be carried over still holds whole copies.
    if (auto info = dir.Stat(); made && info.ok()) (void)platform::SetFileTimes(target, info->mod_file_time);
    // The root's read failure is not logged here.
    if (!read.ok() && !relative.empty())
      log::Error("can't copy folder {} to {}, {}", dir.path(), target, read.message());
    return Next::kContinue;
  }

  Next Unreadable(const WalkEntry& folder, const Status& error) override {
    log::Error("can't copy folder {} to {}, {}", JoinPath({folder.parent.path(), folder.name}),
               JoinPath({dst_, folder.relative}), error.message());
    return Next::kContinue;
  }

  void Cut(const WalkEntry& folder) override {
    // The folder is made, empty, so that the copy shows where the tree was cut.
    (void)platform::MakeFolders(JoinPath({dst_, folder.relative}), kPrivateFolderMode);
    account_.NoteTooDeep(JoinPath({folder.parent.path(), folder.name}));
  }

  // Precedence: the root folder's error, then the walk's own error, then an interruption, then the
  // first write error. Without any of these the result is OK.
  Status Outcome(const Status& walked, const std::string& src) const {
    if (!root_error_.ok()) return root_error_;
    if (!walked.ok()) return walked;
    if (interrupted_) {
      return Status::Make(Status::Kind::kInterrupted, fmt::format("copy {} to {}: interrupted", src, dst_));
    }
    return write_error_;
  }

 private:
  // A reference: the string passed in must outlive the copier, as it does inside CopyTree.
  const std::string& dst_;
  CopyAccount& account_;
  std::vector<bool> made_;  // per folder being walked: whether its copy was made
  Status root_error_;
  Status write_error_;  // the first file that could not be written (a full disk)
  bool interrupted_ = false;
};

}  // namespace

// The owner can always read, and keeps write only if the source allowed it. For example, 0755
// gives 0600 and 0444 gives 0400.
uint32_t PrivateCopyMode(uint32_t source_mode) { return 0400 | (source_mode & 0200); }

CopyLimits CopyLimitsFrom(const settings::Settings& s) {
  CopyLimits limits;
  limits.max_total = sizeSetting(kCopyMaxTotalSetting, s.copy_max_total, kDefaultCopyMaxTotal);
  limits.max_file = sizeSetting(kCopyMaxFileSetting, s.copy_max_file, kDefaultCopyMaxFile);
  limits.max_depth = depthSetting(s.walk_max_depth);
  return limits;
}

CopyAccount::CopyAccount(const CopyLimits& limits, std::stop_token stop)
    : limits_(limits), stop_(std::move(stop)) {}

// The smaller of the per-file cap and what is left of the total budget.
uint64_t CopyAccount::Allowance() const { return std::min(limits_.max_file, Left()); }

// Adds at most Left(), so a copy that overshoots cannot push the spent total past what Left()
// reports.
void CopyAccount::Spend(uint64_t bytes) { spent_ += std::min(bytes, Left()); }

std::string CopyAccount::WhyNotWhole(uint64_t size) const {
  // The per-file cap is named first. A file within the cap was refused because of the budget.
  if (size > limits_.max_file) {
    return fmt::format("larger than the per-file cap of {} ({})", ByteSizeText(limits_.max_file),
                       kCopyMaxFileSetting);
  }
  return fmt::format("does not fit in the {} left of the copy budget of {} ({})", ByteSizeText(Left()),
                     ByteSizeText(limits_.max_total), kCopyMaxTotalSetting);
}

void CopyAccount::Note(LeftOut entry) {
  std::string what;
  // Three wordings: a cut copy, a whole file with a known size, and an entry with no size
  // (too-deep folders).
  if (entry.copied_bytes > 0) {
    what = fmt::format("{} ({}) cut to its newest {}: {}", text::Clean(entry.path, text::Policy::kTerminal),
                       ByteSizeText(entry.bytes), ByteSizeText(entry.copied_bytes), entry.reason);
  } else if (entry.bytes > 0) {
    what = fmt::format("{} ({}) not copied: {}", text::Clean(entry.path, text::Policy::kTerminal),
                       ByteSizeText(entry.bytes), entry.reason);
  } else {
    what = fmt::format("{} not copied: {}", text::Clean(entry.path, text::Policy::kTerminal), entry.reason);
  }
  // The first kNotesLogged notes are warnings, and later ones go to the debug log.
  if (logged_++ < kNotesLogged) {
    log::Warning("{}", what);
  } else {
    log::Debug("{}", what);
  }
  if (notes_.size() < kMaxNotes) {
    notes_.push_back(std::move(entry));
  } else {
    // Beyond kMaxNotes, notes are only counted and their bytes summed. TakeNotes turns these into
    // one summary entry.
    ++more_notes_;
    more_bytes_ += entry.bytes;
  }
}

void CopyAccount::NoteTooDeep(const std::string& path) {
  Note(LeftOut{path, 0, 0,
               fmt::format("a folder deeper than {} levels ({})", limits_.max_depth, kWalkMaxDepthSetting)});
}

std::vector<LeftOut> CopyAccount::TakeNotes() {
  // Taking the notes resets the account's notes, so a later call returns only notes added since.
  std::vector<LeftOut> notes = std::move(notes_);
  notes_.clear();
  if (more_notes_ > 0) {
    notes.push_back(LeftOut{"", more_bytes_, 0, fmt::format("{} more entries left out", more_notes_)});
  }
  more_notes_ = 0;
  more_bytes_ = 0;
  return notes;
}

Result<FileCopied> CopyFileAt(const platform::Dir& dir, std::string_view relative, const std::string& dst,
                              const FileCopy& how, bool* write_failed) {
  if (write_failed != nullptr) *write_failed = false;
  Result<platform::File> in = dir.OpenFile(relative);
  if (!in.ok()) return in.status();
  Result<platform::FileStat> info = in->Stat();
  if (!info.ok()) return info.status();
  FileCopied out;
  // A negative size reported by Stat counts as zero.
  out.size = static_cast<uint64_t>(std::max<int64_t>(info->size, 0));
  uint64_t offset = 0;
  if (out.size > how.max_bytes) {
    out.left_out = true;
    // Without keep_newest, an oversized file is reported as left out and no copy is created.
    if (!how.keep_newest) return out;
    Result<std::optional<uint64_t>> start = newestLinesStart(*in, out.size, how.max_bytes, how.stop);
    if (!start.ok()) return start.status();
    // When no line starts inside the allowed tail, the file is left out entirely.
    if (!start->has_value()) return out;
    offset = **start;
    out.left_out = false;
    out.cut = true;
  }
  // An existing destination, even a dangling link (Lstat does not follow links), is refused
  // instead of being replaced.
  if (platform::Lstat(dst).ok()) return Status::Errorf("file {} already exists", dst);
  Result<platform::File> copy = platform::File::CreateExclusive(dst, PrivateCopyMode(info->mode));
  if (!copy.ok()) return copy.status();
  platform::CopySpec spec{
      .offset = offset, .max_bytes = out.size - offset, .sha256 = false, .stop = how.stop};
  Result<platform::Copied> copied = platform::CopyData(*in, *copy, spec, write_failed);
  if (!copied.ok()) return copied.status();
  out.bytes = copied->bytes;
  // A copy whose time cannot be carried over is still a whole copy.
  if (how.keep_time) (void)copy->SetTimes(info->mod_file_time);
  // A full disk can surface only when the data is written back on close.
  if (Status closed = copy->Close(); !closed.ok()) {
    if (write_failed != nullptr) *write_failed = true;
    return closed;
  }
  return out;
}

Result<FileCopied> CopyFileWithin(const platform::Dir& dir, std::string_view relative, const std::string& dst,
                                  CopyAccount& account, bool* write_failed) {
  // keep_newest is false: a file over the allowance is skipped whole, not cut.
  FileCopy how{
      .keep_time = true, .max_bytes = account.Allowance(), .keep_newest = false, .stop = account.stop()};
  Result<FileCopied> copied = CopyFileAt(dir, relative, dst, how, write_failed);
  if (!copied.ok()) return copied;
  if (copied->left_out) {
    account.Note(
        LeftOut{JoinPath({dir.path(), relative}), copied->size, 0, account.WhyNotWhole(copied->size)});
  }
  // Spending uses the bytes actually written, which is zero for a left-out file.
  account.Spend(copied->bytes);
  return copied;
}

Status CopyTree(const platform::Dir& src, const std::string& dst, CopyAccount& account) {
  TreeCopier copier(dst, account);
  // A sorted walk copies entries in a fixed order, so which files the budget admits does not vary
  // between runs.
  Status walked = WalkTree(src, copier, WalkOptions{.max_depth = account.limits().max_depth, .sorted = true});
  return copier.Outcome(walked, src.path());
}

void LogSkippedLink(const platform::Dir& dir, std::string_view relative) {
  std::string path = JoinPath({dir.path(), relative});
  // The link's own folder is reached as every other entry is, without following links.
  size_t slash = relative.rfind('/');
  // Only a placeholder; every branch below replaces it.
  Result<std::string> target = Status::Error("");
  if (slash == std::string_view::npos) {
    target = dir.ReadLink(relative);
  } else if (auto parent = dir.OpenDir(relative.substr(0, slash)); parent.ok()) {
    target = parent->ReadLink(relative.substr(slash + 1));
  } else {
    target = parent.status();
  }
  log::Warning("{} is a link to {}, not copied", text::Clean(path, text::Policy::kTerminal),
               target.ok() ? text::Clean(*target, text::Policy::kTerminal) : target.status().message());
}

}  // namespace gleaner::fsutil
