/*
 * Answers System's questions by reading files and links under a /proc-style root, while logical
 * cores, host name, disk space, page size and the tool's own ids and user come from the live
 * machine through libc. Per-process calls build root/pid/leaf paths, read the whole file with
 * readWhole and pick values from "Key: value" lines via statusField and idList. Nothing is cached:
 * each call rereads its file, and failures return a Status naming the path or pid.
 */
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "base/strings.h"
#include "platform/system.h"

namespace gleaner::platform {
namespace {

namespace fs = std::filesystem;

// An empty file yields an empty string, not an error, so callers needing content check for it, as
// Arguments does.
Result<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Errorf("open {}: {}", path, std::strerror(errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Status::Errorf("read {}: {}", path, std::strerror(errno));
  return buf.str();
}

// Any lookup failure, including no entry or a name longer than the 16384-byte buffer allows, falls
// back to the decimal uid.
std::string userName(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// Value of a "Key:\tvalue" line of a /proc status-like file.
std::optional<std::string> statusField(const std::string& text, std::string_view key) {
  for (auto line : strings::Lines(text)) {
    // The key must be followed directly by a colon, so a longer key sharing its prefix never
    // matches; the first matching line wins.
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::string(strings::TrimSpace(line.substr(key.size() + 1)));
    }
  }
  return std::nullopt;
}

// The first number of a "Uid:" or "Gid:" value (the real id); the whole list for "Groups:".
std::optional<std::vector<uint32_t>> idList(const std::string& text, std::string_view key) {
  auto value = statusField(text, key);
  if (!value) return std::nullopt;
  std::vector<uint32_t> ids;
  std::istringstream in(*value);
  std::string word;
  // One bad word rejects the whole list; an empty "Groups:" value gives an empty list, not
  // nullopt.
  while (in >> word) {
    auto id = strings::ParseInt(word);
    if (!id || *id < 0 || *id > 0xfffffffeLL) return std::nullopt;  // (uid_t)-1 is "no id"
    ids.push_back(static_cast<uint32_t>(*id));
  }
  return ids;
}

// Its only field, root_, is set at construction and never changed, so calls share no changing
// state.
class LinuxSystem : public System {
 public:
  explicit LinuxSystem(std::string root) : root_(std::move(root)) {}

  Result<std::vector<int>> ListProcesses() override {
    std::vector<int> pids;
    std::error_code ec;
    fs::directory_iterator it(root_, ec);
    if (ec) return Status::Errorf("list {}: {}", root_, ec.message());
    // A listing error ends the loop with the pids gathered so far; names such as self or meminfo
    // fail the positive-number test.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      auto pid = strings::ParseInt(it->path().filename().string());
      if (pid && *pid > 0) pids.push_back(static_cast<int>(*pid));
    }
    std::sort(pids.begin(), pids.end());
    return pids;
  }

  Result<std::vector<std::string>> Arguments(int pid) override {
    auto raw = readWhole(pidPath(pid, "cmdline"));
    if (!raw.ok()) return raw.status();
    std::vector<std::string> args;
    std::string_view text = *raw;
    if (text.empty()) return Status::Errorf("process {} has no command line", pid);
    // Dropping the final NUL keeps Split from yielding an empty last argument: "ls\0-l\0" gives
    // {"ls", "-l"}.
    if (text.back() == '\0') text.remove_suffix(1);
    for (auto& a : strings::Split(text, std::string_view("\0", 1))) args.push_back(a);
    return args;
  }

  Result<std::string> CommandLine(int pid) override {
    auto args = Arguments(pid);
    if (!args.ok()) return args.status();
    return strings::Join(*args, " ");
  }

  Result<std::string> ExecutablePath(int pid) override {
    std::error_code ec;
    auto target = fs::read_symlink(pidPath(pid, "exe"), ec);
    if (ec) return Status::Errorf("readlink {}: {}", pidPath(pid, "exe"), ec.message());
    std::string path = target.string();
    // A replaced binary shows as "path (deleted)".
    if (strings::EndsWith(path, " (deleted)")) path.resize(path.size() - 10);
    return path;
  }

  Result<ProcessMemory> Memory(int pid) override {
    auto text = readWhole(pidPath(pid, "statm"));
    if (!text.ok()) return text.status();
    std::istringstream in(*text);
    uint64_t size = 0, resident = 0;
    if (!(in >> size >> resident)) return Status::Errorf("parse statm of {}", pid);
    // Both statm fields count pages; the page size is the live machine's even for a fake root:
    // 2500 pages of 4096 bytes give 10,240,000.
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return ProcessMemory{resident * page, size * page};
  }

  Result<int> ParentPid(int pid) override {
    auto text = readWhole(pidPath(pid, "status"));
    if (!text.ok()) return text.status();
    auto v = statusField(*text, "PPid");
    auto n = v ? strings::ParseInt(*v) : std::nullopt;
    // Zero passes, as pid 1 shows PPid 0; only a missing, unparsable or negative value fails.
    if (!n || *n < 0) return Status::Errorf("no parent for {}", pid);
    return static_cast<int>(*n);
  }

  Result<int> ThreadCount(int pid) override {
    auto text = readWhole(pidPath(pid, "status"));
    if (!text.ok()) return text.status();
    auto v = statusField(*text, "Threads");
    auto n = v ? strings::ParseInt(*v) : std::nullopt;
    if (!n) return Status::Errorf("no thread count for {}", pid);
    return static_cast<int>(*n);
  }

  Result<std::vector<int>> Threads(int pid) override {
    std::vector<int> tids;
    std::error_code ec;
    fs::directory_iterator it(pidPath(pid, "task"), ec);
    if (ec) return Status::Errorf("list {}: {}", pidPath(pid, "task"), ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      auto tid = strings::ParseInt(it->path().filename().string());
      // Unlike ListProcesses, any number is kept, positive or not.
      if (tid) tids.push_back(static_cast<int>(*tid));
    }
    std::sort(tids.begin(), tids.end());
    return tids;
  }

  Result<std::string> Owner(int pid) override {
    auto text = readWhole(pidPath(pid, "status"));
    if (!text.ok()) return text.status();
    auto v = statusField(*text, "Uid");
    if (!v) return Status::Errorf("no owner for {}", pid);
    std::istringstream in(*v);
    // Reads only the first Uid number, the real uid.
    long uid = -1;
    if (!(in >> uid) || uid < 0) return Status::Errorf("no owner for {}", pid);
    return userName(static_cast<uid_t>(uid));
  }

  // The real uid, whereas CurrentIdentity reports effective ids; they differ in a set-uid run.
  Result<std::string> CurrentUser() override { return userName(getuid()); }

  Result<Identity> OwnerIdentity(int pid) override {
    auto text = readWhole(pidPath(pid, "status"));
    if (!text.ok()) return text.status();
    auto uids = idList(*text, "Uid");
    auto gids = idList(*text, "Gid");
    if (!uids || uids->empty() || !gids || gids->empty()) return Status::Errorf("no owner ids for {}", pid);
    Identity owner{uids->front(), gids->front(), {}};
    // A missing or malformed Groups line leaves groups empty rather than failing.
    if (auto groups = idList(*text, "Groups")) owner.groups = std::move(*groups);
    return owner;
  }

  Identity CurrentIdentity() override {
    Identity me{geteuid(), getegid(), {}};
    // The first call only counts; if the groups grow before the second, that call fails and they
    // stay empty.
    int count = getgroups(0, nullptr);
    if (count > 0) {
      std::vector<gid_t> groups(static_cast<size_t>(count));
      count = getgroups(count, groups.data());
      if (count > 0) me.groups.assign(groups.begin(), groups.begin() + count);
    }
    return me;
  }

  Result<int64_t> PhysicalCores() override {
    auto text = readWhole(root_ + "/cpuinfo");
    if (!text.ok()) return text.status();
    // Distinct (physical id, core id) pairs; machines without them count processors.
    std::set<std::pair<std::string, std::string>> cores;
    std::string physical;
    int64_t processors = 0;
    for (auto line : strings::Lines(*text)) {
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      auto key = strings::TrimSpace(line.substr(0, colon));
      auto value = std::string(strings::TrimSpace(line.substr(colon + 1)));
      if (key == "processor") ++processors;
      if (key == "physical id") physical = value;
      // Each core id pairs with the last physical id seen, so physical id must precede core id in
      // a block; 2 sockets × 4 cores × 2 threads list 16 processors but 8 pairs.
      if (key == "core id") cores.insert({physical, value});
    }
    if (!cores.empty()) return static_cast<int64_t>(cores.size());
    if (processors > 0) return processors;
    return Status::Error("no processors in cpuinfo");
  }

  Result<int64_t> LogicalCores() override {
    // Read from the live machine; root_ is not consulted.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n <= 0) return Status::Error("no processor count");
    return static_cast<int64_t>(n);
  }

  Result<uint64_t> TotalMemory() override {
    auto text = readWhole(root_ + "/meminfo");
    if (!text.ok()) return text.status();
    auto v = statusField(*text, "MemTotal");
    if (!v) return Status::Error("no MemTotal in meminfo");
    std::istringstream in(*v);
    uint64_t kib = 0;
    // "MemTotal:  16303528 kB" gives 16303528 × 1024 = 16,694,812,672 bytes.
    if (!(in >> kib)) return Status::Error("bad MemTotal in meminfo");
    return kib * 1024;
  }

  Result<std::string> HostName() override {
    char buf[256] = {};
    // The zeroed buffer and one byte held back keep the name NUL-terminated when truncated.
    if (gethostname(buf, sizeof buf - 1) != 0) return Status::Errorf("gethostname: {}", std::strerror(errno));
    return std::string(buf);
  }

  Result<DiskSpace> DiskSpaceOf(const std::string& path) override {
    struct statvfs st;
    if (statvfs(path.c_str(), &st) != 0) return Status::Errorf("statvfs {}: {}", path, std::strerror(errno));
    // Counts are in fragment units, with f_bsize when f_frsize is zero; f_bavail leaves out root's
    // reserved blocks, which f_bfree includes: 1000 available blocks of 4096 bytes give 4,096,000.
    uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return DiskSpace{st.f_bavail * unit, st.f_blocks * unit, st.f_bfree * unit};
  }

  Result<std::string> ProcFile(const std::string& relative) override {
    return readWhole(root_ + "/" + relative);
  }

  std::string ProcRoot() const override { return root_; }

 private:
  std::string pidPath(int pid, const char* leaf) const {
    // pidPath(42, "status") under "/proc" gives "/proc/42/status".
    return root_ + "/" + std::to_string(pid) + "/" + leaf;
  }

  std::string root_;
};

}  // namespace

std::unique_ptr<System> NewLinuxSystem(std::string proc_root) {
  return std::make_unique<LinuxSystem>(std::move(proc_root));
}

}  // namespace gleaner::platform
