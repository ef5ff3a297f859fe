#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/subprocess.h"

extern char** environ;

namespace gleaner::platform {
namespace {

class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() { CloseBoth(); }
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void CloseWrite() { closeFd(fds_[1]); }
  void CloseBoth() {
    closeFd(fds_[0]);
    closeFd(fds_[1]);
  }

 private:
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2];
};

// Reads both pipes until they close, with an optional deadline; returns false on time-out.
bool drain(int out_fd, int err_fd, std::string* out, std::string* err,
           std::optional<std::chrono::steady_clock::time_point> deadline) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open = (out_fd >= 0) + (err_fd >= 0);
  char buf[65536];
  while (open > 0) {
    int wait_ms = -1;
    if (deadline) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;
    if (n == 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        if (sinks[i]) sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

class PosixCommandRunner : public CommandRunner {
 public:
  Result<ProcessResult> Run(const std::vector<std::string>& argv, const RunOptions& options) override {
    if (argv.empty() || argv[0].empty()) return Status::Error("empty program name");
    Pipe out, err;
    if (!out.ok() || !err.ok()) return Status::Errorf("pipe: {}", std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.discard_out) {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, out.write_end(), 1);
    }
    if (options.discard_err) {
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, err.write_end(), 2);
    }
    if (!options.working_dir.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    out.CloseWrite();
    err.CloseWrite();
    if (rc != 0) return Status::Errorf("fork/exec {}: {}", argv[0], std::strerror(rc));

    ProcessResult result;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (options.timeout) deadline = std::chrono::steady_clock::now() + *options.timeout;
    bool finished = drain(options.discard_out ? -1 : out.read_end(),
                          options.discard_err ? -1 : err.read_end(), &result.out, &result.err, deadline);
    if (!finished) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
      result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
    }
    return result;
  }
};

std::mutex g_mu;
// Never destroyed: a capture abandoned by the profiler may still be using it while the process
// ends.
std::unique_ptr<CommandRunner>& g_runner = *new std::unique_ptr<CommandRunner>();

}  // namespace

std::string ProcessResult::Describe() const {
  if (timed_out) return "signal: killed (time limit reached)";
  if (signal != 0) return std::string("signal: ") + ::strsignal(signal);
  return "exit status " + std::to_string(exit_code);
}

std::unique_ptr<CommandRunner> NewPosixCommandRunner() { return std::make_unique<PosixCommandRunner>(); }

CommandRunner& DefaultRunner() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_runner) g_runner = NewPosixCommandRunner();
  return *g_runner;
}

void SetDefaultRunner(std::unique_ptr<CommandRunner> runner) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_runner = std::move(runner);
}

}  // namespace gleaner::platform
