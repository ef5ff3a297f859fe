/*
 * Puts the plan of log_copy.h into numbers and carries it out. CopyLogFiles plans with the smaller
 * of the log budget and what the run's account has left, copies each file within its allowance,
 * spends the bytes copied in the account, and notes each file cut or left out with a reason from
 * cutReason.
 */
#include "collectors/log_copy.h"

#include <algorithm>

#include "base/logger.h"
#include "fsutil/paths.h"
#include "fsutil/size_text.h"

namespace gleaner::collectors {

// Example: sizes {150, 10, 60}, budget 100, cap 1000. The 150 waits and limits the older files to
// 50. The 10 fits (left 90, older 40). The 60 fits in 90 but not in 40, so it waits without
// tightening the limit. The second pass gives the 150 min(150, 90) = 90 and the 60 nothing: {90,
// 10, 0}.
std::vector<uint64_t> PlanLogCopy(const std::vector<uint64_t>& sizes, uint64_t budget, uint64_t max_file) {
  std::vector<uint64_t> plan(sizes.size(), 0);
  std::vector<size_t> waiting;
  uint64_t left = budget;
  // What the files after the first waiting one may still take whole.
  uint64_t older_may_take = platform::kCopyAll;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const uint64_t size = sizes[i];
    if (size <= left && size <= max_file && size <= older_may_take) {
      plan[i] = size;
      left -= size;
      // kCopyAll marks that no limit is set yet, so it is not reduced.
      if (older_may_take != platform::kCopyAll) older_may_take -= size;
      continue;
    }
    waiting.push_back(i);
    // Only a file too large for what is left keeps half of it for its own newest lines.
    if (size > left || size > max_file) older_may_take = std::min(older_may_take, left / 2);
  }
  for (size_t i : waiting) {
    // Waiting files are served newest first. Each allowance is at most left, so left never drops
    // below zero.
    plan[i] = std::min({sizes[i], left, max_file});
    left -= plan[i];
  }
  return plan;
}

namespace {

// Why files of the logs did not fit: the log budget or, when the run's copy budget is the
// smaller, that one.
struct Limit {
  std::string name;
  uint64_t max_file;
};

std::string cutReason(const Limit& limit, uint64_t size, uint64_t kept) {
  // The cap is named only when the file exceeds it and its allowance is exactly the cap. A smaller
  // allowance means the budget ran short first.
  if (size > limit.max_file && kept == limit.max_file) {
    return fmt::format("cut to its newest lines: larger than the per-file cap of {} ({})",
                       fsutil::ByteSizeText(limit.max_file), fsutil::kCopyMaxFileSetting);
  }
  return "cut to its newest lines: larger than what was left of " + limit.name;
}

}  // namespace

Status CopyLogFiles(const platform::Dir& logs, const std::vector<LogFile>& files, const std::string& dst_root,
                    const LogBudget& budget, fsutil::CopyAccount& account) {
  // When the account has less left than the log budget, messages name the run's copy budget, since
  // that is what bounds the plan.
  const bool run_bound = account.Left() < budget.bytes;
  const Limit limit{
      run_bound ? fmt::format("the copy budget of {} ({})", fsutil::ByteSizeText(account.limits().max_total),
                              fsutil::kCopyMaxTotalSetting)
                : budget.name,
      account.limits().max_file};
  std::vector<uint64_t> sizes;
  for (const LogFile& f : files) sizes.push_back(f.size);
  const std::vector<uint64_t> plan =
      PlanLogCopy(sizes, std::min(budget.bytes, account.Left()), limit.max_file);
  Status write_error;
  for (size_t i = 0; i < files.size(); ++i) {
    const LogFile& f = files[i];
    const std::string src = fsutil::JoinPath({logs.path(), f.relative});
    if (plan[i] == 0) {
      account.Note(fsutil::LeftOut{src, f.size, 0, "no room left in " + limit.name});
      continue;
    }
    std::string rel_dir;
    if (auto slash = f.relative.rfind('/'); slash != std::string::npos) rel_dir = f.relative.substr(0, slash);
    const std::string dst_dir = fsutil::JoinPath({dst_root, rel_dir});
    const std::string dst = fsutil::JoinPath({dst_root, f.relative});
    bool write_failed = false;
    Status made = platform::MakeFolders(dst_dir, fsutil::kPrivateFolderMode);
    Result<fsutil::FileCopied> copied =
        made.ok() ? fsutil::CopyFileAt(logs, f.relative, dst,
                                       fsutil::FileCopy{.keep_time = budget.keep_times,
                                                        .max_bytes = plan[i],
                                                        .keep_newest = true,
                                                        .stop = account.stop()},
                                       &write_failed)
                  : Result<fsutil::FileCopied>(made);
    // A stop ends the whole copy. Other failures skip the file, and only the first one flagged by
    // write_failed is returned, so a folder that cannot be made is only logged.
    if (!copied.ok()) {
      if (copied.status().Is(Status::Kind::kInterrupted)) return copied.status();
      log::Error("copy {} to {} failed, {}", src, dst, copied.status().message());
      if (write_failed && write_error.ok()) write_error = copied.status();
      continue;
    }
    account.Spend(copied->bytes);
    if (copied->cut) {
      account.Note(
          fsutil::LeftOut{src, copied->size, copied->bytes, cutReason(limit, copied->size, plan[i])});
    } else if (copied->left_out) {
      account.Note(fsutil::LeftOut{src, copied->size, 0,
                                   fmt::format("no line starts within its newest {} ({})",
                                               fsutil::ByteSizeText(plan[i]), limit.name)});
    }
  }
  return write_error;
}

}  // namespace gleaner::collectors
