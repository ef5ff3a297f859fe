/*
 * Writes two key=value text files, one of host facts and one of the discovered process's fields,
 * each into the work folder through saveToFile and named with the process id.
 */
#include "collectors/host_info.h"

#include "base/logger.h"
#include "base/text_cleaner.h"
#include "collectors/java_runner.h"
#include "platform/proc_files.h"
#include "platform/system.h"

namespace gleaner::collectors {
namespace {
// Byte counts are divided by this and truncated: 3145727 bytes shows as 2 Mb.
constexpr uint64_t kMiB = 1024 * 1024;
}  // namespace

Result<std::string> OSInfo(const Context& ctx, const discovery::VornProcess& vp,
                           const std::string& work_dir) {
  std::string text;
  // The machine's name, for the report pages that say which runtime they are about. One line
  // stays one whatever the name holds.
  if (auto host = ctx.env().system->HostName(); host.ok()) {
    text += "hostname=" + text::Clean(*host, text::Policy::kTerminal) + "\n";
  }
  // os and arch are fixed strings; only the processor count is queried.
  text += fmt::format("os={}\narch={}\nnum_CPUs={}\n", "linux", "amd64", platform::UsableProcessors());
  auto mem = platform::ReadMemoryStats(*ctx.env().system);
  // If the memory query fails it is only logged, and the file is written without its memory lines.
  if (mem.ok()) {
    text +=
        fmt::format("total_mem={} Mb\ntotal_mem_used={} Mb\ntotal_mem_avail={} Mb\ntotal_mem_perc={:f} %\n",
                    mem->total / kMiB, mem->used / kMiB, mem->available / kMiB, mem->used_percent);
  } else {
    log::Error("{}", mem.status().message());
  }
  return saveToFile(work_dir, "os_" + vp.StringPid() + ".txt", text);
}

Result<std::string> SaveVornProcess(const Context&, const discovery::VornProcess& vp,
                                    const std::string& work_dir) {
  // The fields are written as vp holds them, one key per line in this order, without the cleaning
  // that the hostname gets.
  std::string text = fmt::format(
      "process_id={}\nvorn_home={}\nvorn_version={}\njava_exec={}\njava_home={}\njava_sdkhome={}\njava_"
      "version={}\n"
      "num_apps={}\nuser_owner={}\ncurrent_user={}\ntotal_mem={}\ntotal_cpu={}\nmem_reserved={}\nmem_virtual="
      "{}\n",
      vp.Pid, vp.VornHome, vp.VornVersion, vp.JavaExec, vp.JavaHome, vp.JavaSdkHome, vp.JavaVersion,
      vp.AppsCount, vp.Owner, vp.CurrentUser, vp.TotalMem, vp.CPUsCount, vp.MemoryReserved, vp.MemoryVirtual);
  return saveToFile(work_dir, "vorn_process_" + vp.StringPid() + ".txt", text);
}

}  // namespace gleaner::collectors
