/*
 * Installs a copy of GLEANER_FAKE_JAVA under a temporary folder, owned by kNobody, and runs it as
 * that user. The constructor lays out and chowns the files, and SleepOnVersion and WriteRelease
 * add more. Start forks the program and waits until /proc shows it running. The destructor kills
 * it. RanAs reads the ran_as file from the program's folder.
 */
#include "testing/foreign_runtime.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/strings.h"

namespace gleaner::testing {
namespace fs = std::filesystem;

ForeignRuntime::ForeignRuntime(std::string home) : home_(std::move(home)) {
  // Searchable by nobody, so that it can start its program.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(java().parent_path());
  fs::copy_file(GLEANER_FAKE_JAVA, java());
  fs::permissions(java(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  // Every folder between the program and the temporary folder goes to kNobody too. The temporary
  // folder itself stays with the test.
  for (fs::path p = java(); p != dir_.path(); p = p.parent_path()) chownToNobody(p);
  // The payload answers this process and its children only.
  chownToNobody(dir_.Write("their/jdk/bin/tester", std::to_string(::getpid())));
}

ForeignRuntime::~ForeignRuntime() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ForeignRuntime::chownToNobody(const fs::path& path) const {
  // lchown changes a link itself, not its target. Any failure throws and stops the setup.
  if (::lchown(path.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("chown " + path.string());
}

void ForeignRuntime::SleepOnVersion() { chownToNobody(dir_.Write("their/jdk/bin/sleep_on_version", "")); }

void ForeignRuntime::WriteRelease(const std::string& content) {
  chownToNobody(dir_.Write("their/jdk/release", content));
}

bool ForeignRuntime::Start() {
  const std::string program = java().string();
  const std::string marker = "-Dvorn.home=" + home_;
  pid_t pid = ::fork();
  if (pid < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    // Groups are dropped and the gid set before setuid, because after setuid the process can no
    // longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(3);
    char* argv[] = {const_cast<char*>("java"), const_cast<char*>(marker.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    _exit(127);
  }
  pid_ = pid;
  // Up when the kernel shows the payload as the process's executable and its new arguments (the
  // link changes first, during the exec).
  const std::string proc = "/proc/" + std::to_string(pid);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    // Both checks are needed: the exe link changes first during exec, and cmdline must then be
    // exactly "java", NUL, the marker, NUL.
    if (fs::read_symlink(proc + "/exe", ec) == java() &&
        ReadFile(proc + "/cmdline") == std::string("java\0", 5) + marker + std::string(1, '\0')) {
      return true;
    }
    // An exited child is reaped here, and pid_ is cleared so the destructor does not signal that
    // pid.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "the payload ended at start";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error_ = "the payload did not start within 10 seconds";
  return false;
}

std::vector<std::string> ForeignRuntime::RanAs() const {
  std::vector<std::string> uids;
  const std::string ran_as = ReadFile(java().parent_path() / "ran_as");
  for (auto line : strings::Lines(ran_as)) {
    if (!line.empty()) uids.emplace_back(line);
  }
  return uids;
}

}  // namespace gleaner::testing
