/*
 * Runs the sample runtime jar in a child JVM whose standard input and output are pipes. Start
 * forks and execs java with the home, heap and GC options, then any extra JVM arguments, the jar
 * and, in deadlock mode, program arguments. It then reads the child's output until "ready"
 * appears. The write end of the child's stdin stays in stdin_fd_. Stop closes it, gives the JVM
 * about a second to leave, and otherwise kills it; the destructor calls Stop.
 */
#include "testing/sample_runtime.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace gleaner::testing {

SampleRuntime::SampleRuntime(std::filesystem::path home, std::vector<std::string> extra_jvm_args,
                             bool deadlock)
    : home_(std::move(home)), extra_(std::move(extra_jvm_args)), deadlock_(deadlock) {}

SampleRuntime::~SampleRuntime() { Stop(); }

// A JAVA_HOME whose bin/java exists wins. Otherwise /usr/bin/java is resolved through its links to
// the real path, falling back to plain "java".
std::string SampleRuntime::JavaPath() {
  if (const char* jh = std::getenv("JAVA_HOME"); jh && *jh) {
    auto p = std::filesystem::path(jh) / "bin/java";
    if (std::filesystem::exists(p)) return p.string();
  }
  std::error_code ec;
  auto resolved = std::filesystem::canonical("/usr/bin/java", ec);
  return ec ? "java" : resolved.string();
}

bool SampleRuntime::Start() {
  int in_pipe[2], out_pipe[2];
  // O_CLOEXEC keeps every pipe end out of the exec'd JVM. The dup2 copies on descriptors 0 and 1
  // do not carry the flag, so they survive the exec.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  std::vector<std::string> args = {JavaPath(), "-Dvorn.home=" + home_.string(), "-Xmx64m",
                                   "-XX:+UseSerialGC"};
  args.insert(args.end(), extra_.begin(), extra_.end());
  args.insert(args.end(), {"-jar", GLEANER_SAMPLE_RUNTIME_JAR});
  // "3600" and "deadlock" come after the jar, so they are program arguments, not JVM options.
  if (deadlock_) args.insert(args.end(), {"3600", "deadlock"});
  pid_t pid = fork();
  if (pid == 0) {
    // Standard error stays inherited; only stdout is read for "ready".
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    // putenv keeps pointers into the env_ strings; the child's copy of env_ lives until execv
    // replaces the process.
    for (std::string& e : env_) putenv(e.data());
    // Groups are dropped first and the uid last, because after setuid a non-root process can no
    // longer change its groups or gid.
    if (run_as_ &&
        (setgroups(0, nullptr) != 0 || setgid(run_as_->second) != 0 || setuid(run_as_->first) != 0))
      _exit(126);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Closing the parent's copies of the child's ends means the read below sees end of file once the
  // JVM exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  pid_ = pid;
  stdin_fd_ = in_pipe[1];
  // Wait for "ready" for at most 30 seconds.
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    struct pollfd p = {out_pipe[0], POLLIN, 0};
    // Waits in 500 ms slices so the 30-second deadline is checked between them.
    if (poll(&p, 1, 500) <= 0) continue;
    char buf[256];
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    // End of file or a read error means the JVM closed its stdout or ended.
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    // The whole collected text is searched, so a "ready" split over two reads is still found.
    ready = seen.find("ready") != std::string::npos;
  }
  close(out_pipe[0]);
  if (!ready) {
    error_ = "sample runtime did not report ready; output: " + seen;
    Stop();
    return false;
  }
  return true;
}

void SampleRuntime::Stop() {
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (pid_ > 0) {
    // Give the JVM a moment to leave on its own after stdin closed, then kill it.
    for (int i = 0; i < 50; ++i) {
      // Up to 50 checks 20 ms apart give the JVM about one second. Setting pid_ to -1 makes a
      // second Stop, such as the destructor's, do nothing.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

}  // namespace gleaner::testing
