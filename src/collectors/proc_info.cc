/*
 * Collectors that save one runtime process's and the host's state, read through the proc file
 * system, as text files in the work folder. They cover the open descriptors of one process or of
 * every listable process, the resource limits, a folder of copied /proc files and the output of
 * sar. Each reads through the context's system or runner, wraps a failure with the pid or the
 * tool, and returns the path that saveToFile or the folder step produced. SlashProcInfo skips
 * files it cannot read but not files it cannot write, and Sar takes a live sample when no history
 * is there.
 */
#include <fmt/format.h>

#include <chrono>

#include "base/logger.h"
#include "base/strings.h"
#include "collectors/host_info.h"
#include "collectors/java_runner.h"
#include "fsutil/copy.h"
#include "fsutil/paths.h"
#include "platform/files.h"
#include "platform/proc_files.h"
#include "platform/subprocess.h"
#include "platform/system.h"

namespace gleaner::collectors {
namespace {

// The runtime's informative /proc files and the host's.
constexpr const char* kProcessFiles[] = {"status", "stat", "statm", "io", "limits", "sched", "cgroup"};
// These names are relative to the proc root, not to a pid, so they are copied even for a runtime
// with pid 0.
constexpr const char* kHostFiles[] = {"meminfo", "cpuinfo", "loadavg", "vmstat"};

// One "fd=N target=T" line per open file, in the order OpenFilesOf returned them; an empty list
// gives empty text.
std::string openFilesText(const std::vector<platform::OpenFile>& files) {
  std::string text;
  for (const auto& f : files) text += fmt::format("fd={} target={}\n", f.fd, f.target);
  return text;
}

}  // namespace

Result<std::string> LSOFListing(const Context& ctx, const discovery::VornProcess& vp,
                                const std::string& work_dir) {
  auto files = platform::OpenFilesOf((*ctx.env().system).ProcRoot(), vp.Pid);
  if (!files.ok()) return files.status().Wrap(fmt::format("can't list open files of pid {}", vp.Pid));
  // For example, pid 42 with three descriptors gives "Total open files of pid 42: 3", a blank
  // line, then three fd lines.
  std::string text =
      fmt::format("Total open files of pid {}: {}\n\n", vp.Pid, files->size()) + openFilesText(*files);
  return saveToFile(work_dir, "lsof_" + vp.StringPid() + ".txt", text);
}

Result<std::string> LSOFAllListing(const Context& ctx, const discovery::VornProcess& vp,
                                   const std::string& work_dir) {
  auto& sys = (*ctx.env().system);
  auto pids = sys.ListProcesses();
  if (!pids.ok()) return pids.status().Wrap("can't list processes");
  std::string body;
  // total counts descriptors of readable processes only; readable plus unreadable equals the
  // number of listed pids.
  size_t total = 0, readable = 0, unreadable = 0;
  for (int pid : *pids) {
    auto files = platform::OpenFilesOf(sys.ProcRoot(), pid);
    if (!files.ok()) {
      ++unreadable;  // another user's process, or one that ended meanwhile
      continue;
    }
    ++readable;
    total += files->size();
    // A missing comm file gives an empty command instead of dropping the pid; TrimSpace removes
    // the trailing line feed.
    std::string command(strings::TrimSpace(sys.ProcFile(std::to_string(pid) + "/comm").value_or("")));
    for (const auto& f : *files)
      body += fmt::format("pid={} command={} fd={} target={}\n", pid, command, f.fd, f.target);
  }
  // The totals are only known after the loop, so the header is put in front of the finished body.
  std::string text = fmt::format("Total open files {} in {} processes, {} processes not readable\n\n", total,
                                 readable, unreadable) +
                     body;
  return saveToFile(work_dir, "lsof_all_" + vp.StringPid() + ".txt", text);
}

Result<std::string> ULimitListing(const Context& ctx, const discovery::VornProcess& vp,
                                  const std::string& work_dir) {
  auto limits = (*ctx.env().system).ProcFile(vp.StringPid() + "/limits");
  if (!limits.ok()) return limits.status().Wrap(fmt::format("can't read limits of pid {}", vp.Pid));
  return saveToFile(work_dir, "ulimit_" + vp.StringPid() + ".txt", *limits);
}

Result<std::string> SlashProcInfo(const Context& ctx, const discovery::VornProcess& vp,
                                  const std::string& work_dir) {
  auto& sys = (*ctx.env().system);
  // The folder name carries the pid, so copies taken for different processes stay apart.
  std::string folder = fsutil::JoinPath({work_dir, "proc_" + vp.StringPid()});
  Status made = platform::MakeFolders(folder, fsutil::kPrivateFolderMode);
  if (!made.ok()) return made;
  int copied = 0;
  // Starts ok and is set only once, so the first write failure is the one returned.
  Status write_error;  // the first file that could not be written
  // A read failure is logged and skipped; a write failure is recorded; only files actually saved
  // count in copied.
  auto copy = [&](const std::string& relative, const std::string& name) {
    auto content = sys.ProcFile(relative);
    if (!content.ok()) {
      log::Warning("can't read {}/{}, {}", sys.ProcRoot(), relative, content.status().message());
      return;
    }
    auto saved = saveToFile(folder, name, *content);
    if (!saved.ok()) {
      if (write_error.ok()) write_error = saved.status();
      return;
    }
    ++copied;
  };
  // A runtime that is not running (pid 0) has only the host's files.
  if (vp.Pid > 0) {
    for (const char* f : kProcessFiles) copy(vp.StringPid() + "/" + f, fmt::format("{}_{}.txt", f, vp.Pid));
  }
  for (const char* f : kHostFiles) copy(f, fmt::format("{}.txt", f));
  // A write failure is returned even when other files were copied.
  if (!write_error.ok()) return write_error;
  // An error only when not a single file could be read and saved.
  if (copied == 0) return Status::Errorf("can't read any file of {}", sys.ProcRoot());
  return folder;
}

Result<std::string> Sar(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir) {
  auto& runner = (*ctx.env().runner);
  // The same bound sets the timeout here and is passed to ToolError, so the error can tell the
  // limit that applied.
  const settings::TimeBound bound = ToolBound("sar");
  platform::RunOptions opts;
  opts.timeout = bound.Timeout();
  opts.stop = ctx.stop();
  std::vector<std::string> argv = {"sar", "-A"};
  // Found in PATH as every program the tool runs by name: in absolute folders only, and only one
  // that nobody but root and we can change (another account's "sar" never runs as root).
  auto run = runner.Run(argv, opts);
  // kNotFound means no sar program was found, which is reported as a collection this host does not
  // support rather than as a failure.
  if (!run.ok() && run.status().Is(Status::Kind::kNotFound))
    return ErrCollectionNotSupported("Sar", "sar is not installed (it comes with the sysstat package)");
  if (!run.ok()) return run.status();
  // The retry happens only when sar ran to its end and failed; a timeout or a stop goes straight
  // to the error below.
  if (!run->Succeeded() && !run->timed_out && !run->stopped) {
    // Without collected history (data collection of sysstat switched off) take a live sample.
    auto lines = strings::Lines(run->err);
    log::Info("sar -A found no history ({}), taking a one-second sample",
              lines.empty() ? std::string_view() : strings::TrimSpace(lines.front()));
    // An interval of one second and a count of one: a single live sample.
    argv = {"sar", "-A", "1", "1"};
    run = runner.Run(argv, opts);
    if (!run.ok()) return run.status().Wrap("sar -A 1 1");
  }
  // Checks whichever run is current, the retry's when one was made.
  if (!run->Succeeded()) return ToolError("sar", argv, *run, bound);
  return saveToFile(work_dir, "sar_" + vp.StringPid() + ".txt", run->out);
}

}  // namespace gleaner::collectors
