#include "collectors/heap_dump.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <tuple>
#include <vector>

#include "base/logger.h"
#include "base/strings.h"
#include "collectors/java_runner.h"
#include "fsutil/paths.h"
#include "platform/lent_folder.h"

namespace gleaner::collectors {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The size right after `at` in `line` (white space, digits and a unit letter K, M, G or T, which
// may follow a space; bytes without one), or nullopt. Saturates instead of overflowing.
std::optional<uint64_t> sizeAt(std::string_view line, size_t at) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  size_t digits = at;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  if (digits == at || digits - at > 15) return std::nullopt;
  uint64_t value = std::stoull(std::string(line.substr(at, digits - at)));
  size_t unit = digits;
  while (unit < line.size() && line[unit] == ' ') ++unit;  // "48032 kB" in a status file
  int shift = 0;
  switch (unit < line.size() ? std::toupper(static_cast<unsigned char>(line[unit])) : ' ') {
    case 'T':
      shift = 40;
      break;
    case 'G':
      shift = 30;
      break;
    case 'M':
      shift = 20;
      break;
    case 'K':
      shift = 10;
      break;
    default:
      break;
  }
  if (value > (UINT64_MAX >> shift)) return UINT64_MAX;
  return value << shift;
}

// The size before the word at `at` ("401408K committed"), or nullopt.
std::optional<uint64_t> sizeBefore(std::string_view line, size_t at) {
  size_t end = at;
  while (end > 0 && line[end - 1] == ' ') --end;
  size_t start = end;
  while (start > 0 && line[start - 1] != ' ' && line[start - 1] != ',') --start;
  if (start == end) return std::nullopt;
  return sizeAt(line, start);
}

// The sum of one kind of size over the heap's lines; nullopt when no line has it.
std::optional<uint64_t> sumOf(const std::vector<std::string_view>& lines,
                              std::optional<uint64_t> (*find)(std::string_view)) {
  std::optional<uint64_t> sum;
  for (std::string_view line : lines) {
    if (auto v = find(line)) {
      uint64_t before = sum.value_or(0);
      sum = *v > UINT64_MAX - before ? UINT64_MAX : before + *v;
    }
  }
  return sum;
}

std::optional<uint64_t> totalSize(std::string_view line) {
  size_t at = line.find(" total ");
  return at == std::string_view::npos ? std::nullopt : sizeAt(line, at + 7);
}

std::optional<uint64_t> committedSize(std::string_view line) {
  size_t at = line.find(" committed");
  return at == std::string_view::npos ? std::nullopt : sizeBefore(line, at);
}

std::optional<uint64_t> capacitySize(std::string_view line) {
  size_t at = line.find(" capacity ");
  if (at == std::string_view::npos || (at >= 4 && line.substr(at - 4, 4) == " max")) return std::nullopt;
  return sizeAt(line, at + 10);
}

constexpr std::string_view kWorkFolderAdvice =
    "give a work folder with more room (-w) or leave the heap dump out (-e heapdump)";
constexpr std::string_view kLentFolderAdvice = "free room there or leave the heap dump out (-e heapdump)";
// A heap dump of the runtime's account is written in a folder of the runtime's own /tmp.
constexpr std::string_view kLentFolderPrefix = "gleaner-heapdump-";

Status partialDumpRemoved(const Status& error, const std::string& path) {
  return Status::Make(error.kind(),
                      fmt::format("{}; the partial heap dump {} was removed", error.message(), path));
}

// What a heap dump of `vp` needs: its committed heap from GC.heap_info, else its resident
// anonymous memory; nullopt when neither can be read. Fails only when the JVM does not answer
// (the dump would not either).
Result<std::optional<HeapDumpNeed>> heapDumpNeed(const Context& ctx, const discovery::VornProcess& vp) {
  JavaRunOutput info = RunJvmTool(ctx, vp, "TakeHeapDump", "jcmd", {vp.StringPid(), "GC.heap_info"});
  if (!info.status.ok() && !ctx.jvm().Unresponsive().ok()) return info.status;
  if (info.status.ok()) {
    if (auto bytes = CommittedHeapFromHeapInfo(info.out))
      return std::optional(HeapDumpNeed{*bytes, "GC.heap_info"});
  }
  const std::string status_file = vp.StringPid() + "/status";
  if (auto status = ctx.env().system->ProcFile(status_file); status.ok()) {
    if (auto bytes = ResidentFromStatus(*status)) {
      return std::optional(
          HeapDumpNeed{*bytes, "resident memory in " + ctx.env().system->ProcRoot() + "/" + status_file});
    }
  }
  return std::optional<HeapDumpNeed>();
}

// The heap dump of a runtime of another account, taken by root: the JVM writes it as its own
// account, into a new folder lent to that account in the runtime's own /tmp (reached through
// <proc>/<pid>/root, which is the runtime's view of the file system); the finished file is then
// taken back (platform/lent_folder.h) into the work folder, and the folder removed.
Result<std::string> dumpThroughLentFolder(const Context& ctx, const discovery::VornProcess& vp,
                                          const std::string& work_dir, const std::string& name,
                                          const std::optional<HeapDumpNeed>& need) {
  platform::System& sys = *ctx.env().system;
  const std::string jvm_tmp = sys.ProcRoot() + "/" + vp.StringPid() + "/root/tmp";
  auto lent = platform::LentFolder::Create(jvm_tmp, kLentFolderPrefix, *vp.OwnerIds);
  if (!lent.ok()) return lent.status().Wrap("can't give the JVM a folder for the heap dump");
  const std::string path = fsutil::JoinPath({work_dir, name});
  // Without a known heap size the file is bounded by the room left where it goes.
  uint64_t limit = UINT64_MAX;
  if (need) {
    for (auto [what, folder, advice] : {std::tuple{"the runtime's /tmp", jvm_tmp, kLentFolderAdvice},
                                        std::tuple{"the work folder", work_dir, kWorkFolderAdvice}}) {
      Status room = CheckHeapDumpSpace(sys, what, folder, *need, advice);
      if (!room.ok()) return room;
    }
    // An HPROF record takes more room than the object it describes.
    limit = need->bytes > UINT64_MAX / 4 ? UINT64_MAX : need->bytes * 2 + (uint64_t{64} << 20);
  } else if (auto space = sys.DiskSpaceOf(work_dir); space.ok()) {
    limit = space->free_for_user;
  }
  const std::string jvm_path = "/tmp/" + lent->name() + "/" + name;
  JavaRunOutput run =
      RunJvmTool(ctx, vp, "TakeHeapDump", "jmap", {"-dump:live,format=b,file=" + jvm_path, vp.StringPid()});
  if (run.status.Is(Status::Kind::kTimeout) || run.status.Is(Status::Kind::kInterrupted)) {
    return partialDumpRemoved(run.status, lent->path() + "/" + name);  // with the folder, below
  }
  if (!run.status.ok()) return run.status;
  if (Status taken = lent->TakeFile(name, path, limit); !taken.ok()) {
    return taken.Wrap("can't take the heap dump in from the runtime's folder");
  }
  return path;
}

}  // namespace

std::optional<uint64_t> CommittedHeapFromHeapInfo(std::string_view heap_info) {
  std::vector<std::string_view> heap;
  for (std::string_view line : strings::Lines(heap_info)) {
    if (strings::StartsWith(strings::TrimSpace(line), "Metaspace")) break;
    heap.push_back(line);
  }
  for (auto find : {totalSize, committedSize, capacitySize}) {
    if (auto sum = sumOf(heap, find); sum && *sum > 0) return sum;
  }
  return std::nullopt;
}

std::optional<uint64_t> ResidentFromStatus(std::string_view status) {
  for (std::string_view key : {"RssAnon:", "VmRSS:"}) {
    for (std::string_view line : strings::Lines(status)) {
      if (!strings::StartsWith(line, key)) continue;
      if (auto v = sizeAt(line, key.size()); v) return *v;  // "<N> kB"
    }
  }
  return std::nullopt;
}

Status CheckHeapDumpSpace(platform::System& system, std::string_view what, const std::string& folder,
                          const HeapDumpNeed& need, std::string_view advice) {
  auto space = system.DiskSpaceOf(folder);
  if (!space.ok()) return space.status().Wrap("can't check the free space for the heap dump");
  if (space->free_for_user >= need.bytes) return Status::Ok();
  return Status::Errorf(
      "not enough free space for the heap dump: {} {} has {} MiB free, "
      "the runtime's committed heap is {} MiB ({}); {}",
      what, folder, space->free_for_user / kMiB, (need.bytes + kMiB - 1) / kMiB, need.source, advice);
}

Result<std::string> TakeHeapDump(const Context& ctx, const discovery::VornProcess& vp,
                                 const std::string& work_dir) {
  const std::string name = "heapdump_" + vp.StringPid() + ".hprof";
  const std::string path = fsutil::JoinPath({work_dir, name});
  auto need = heapDumpNeed(ctx, vp);
  if (!need.ok()) return need.status();
  if (!need->has_value()) log::Warning("The runtime's heap size is unknown: the free space is not checked");
  const platform::Identity me = ctx.env().system->CurrentIdentity();
  if (vp.OwnerIds && vp.OwnerIds->uid != me.uid && me.uid == 0) {
    return dumpThroughLentFolder(ctx, vp, work_dir, name, *need);
  }
  if (*need) {
    Status room =
        CheckHeapDumpSpace(*ctx.env().system, "the work folder", work_dir, **need, kWorkFolderAdvice);
    if (!room.ok()) return room;
  }
  // jmap resolves a relative dump path against its own working folder, which is ours.
  JavaRunOutput run =
      RunJvmTool(ctx, vp, "TakeHeapDump", "jmap", {"-dump:live,format=b,file=" + path, vp.StringPid()});
  if (run.status.Is(Status::Kind::kTimeout) || run.status.Is(Status::Kind::kInterrupted)) {
    // Killing jmap does not end the dump: the JVM goes on writing, and a file that still grows
    // has no place in the bundle.
    std::error_code ec;
    if (std::filesystem::remove(path, ec)) return partialDumpRemoved(run.status, path);
  }
  if (!run.status.ok()) return run.status;
  return path;
}

}  // namespace gleaner::collectors
