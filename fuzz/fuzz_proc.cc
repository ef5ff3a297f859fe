// Fuzzes the /proc readers fed from bytes: the first byte chooses the file of a fake /proc tree
// (a process's status, stat, statm, a thread's schedstat or stat, meminfo, cpuinfo, the socket
// tables, net/dev, limits), the rest is its content, and the reader of that file runs over it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/cpu_times.h"
#include "platform/network.h"
#include "platform/proc_files.h"
#include "platform/system.h"

namespace {

constexpr int kPid = 4711;
constexpr int kTid = 4712;
constexpr int kInet = 2;    // AF_INET
constexpr int kInet6 = 10;  // AF_INET6
constexpr int kStream = 1;  // SOCK_STREAM
constexpr int kDgram = 2;   // SOCK_DGRAM

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  using namespace gleaner::platform;
  if (size == 0) return 0;
  static const std::string root = (gleaner::fuzz::Scratch() / "proc").string();
  static const std::unique_ptr<System> system = NewLinuxSystem(root);
  static const std::unique_ptr<CPUTimes> cpu = NewLinuxCPUTimes(root);
  std::string_view content = gleaner::fuzz::Text(data + 1, size - 1);
  const std::string pid = std::to_string(kPid);
  const std::string task = pid + "/task/" + std::to_string(kTid) + "/";
  std::vector<uint64_t> inodes;
  switch (data[0] % 12) {
    case 0:
      gleaner::fuzz::WriteScratch("proc/" + pid + "/status", content);
      (void)system->ThreadCount(kPid);
      (void)system->Owner(kPid);
      (void)system->OwnerIdentity(kPid);
      break;
    case 1:
      gleaner::fuzz::WriteScratch("proc/" + pid + "/stat", content);
      (void)cpu->ProcessTime(kPid);
      break;
    case 2:
      gleaner::fuzz::WriteScratch("proc/" + task + "schedstat", content);
      (void)cpu->ThreadTime(kPid, kTid);
      break;
    case 3:
      std::filesystem::remove(root + "/" + task + "schedstat");
      gleaner::fuzz::WriteScratch("proc/" + task + "stat", content);
      (void)cpu->ThreadTime(kPid, kTid);
      break;
    case 4:
      gleaner::fuzz::WriteScratch("proc/" + pid + "/statm", content);
      (void)system->Memory(kPid);
      break;
    case 5:
      gleaner::fuzz::WriteScratch("proc/meminfo", content);
      (void)system->TotalMemory();
      (void)ReadMemoryStats(*system);
      break;
    case 6:
      gleaner::fuzz::WriteScratch("proc/cpuinfo", content);
      (void)system->PhysicalCores();
      break;
    case 7:
      ParseSocketTable(content, kInet, kStream, &inodes);
      break;
    case 8:
      ParseSocketTable(content, kInet6, kStream, &inodes);
      break;
    case 9:
      ParseSocketTable(content, kInet, kDgram, nullptr);
      break;
    case 10:
      ParseNetDev(content);
      break;
    default:
      gleaner::fuzz::WriteScratch("proc/" + pid + "/limits", content);
      (void)system->ProcFile(pid + "/limits");
      break;
  }
  return 0;
}
