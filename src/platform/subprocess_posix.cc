#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/strings.h"
#include "platform/program_trust.h"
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

// The step at which a child failed before its program started; it sends the step and errno to
// the parent through a pipe that closes by itself when exec succeeds.
enum class Step : int { kSession, kStdio, kGroups, kGid, kUid, kVerify, kChdir, kExec };

struct ChildFailure {
  Step step = Step::kExec;
  int error = 0;
};

const char* stepName(Step step) {
  switch (step) {
    case Step::kSession:
      return "setsid";
    case Step::kStdio:
      return "standard streams";
    case Step::kGroups:
      return "setgroups";
    case Step::kGid:
      return "setgid";
    case Step::kUid:
      return "setuid";
    case Step::kVerify:
      return "ids after the switch";
    case Step::kChdir:
      return "chdir";
    case Step::kExec:
      return "exec";
  }
  return "start";
}

// Everything the child needs, prepared by the parent: after fork the child of a threaded program
// may only make async-signal-safe calls (a lock held by another thread at the fork stays held).
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int null_fd = -1;
  int out_fd = -1;  // -1: /dev/null
  int err_fd = -1;  // -1: /dev/null
  int status_fd = -1;
  const char* working_dir = nullptr;  // nullptr: inherit
  const Identity* run_as = nullptr;
  const gid_t* groups = nullptr;
  size_t group_count = 0;
};

[[noreturn]] void failChild(int status_fd, Step step) {
  ChildFailure failure{step, errno};
  ssize_t ignored = ::write(status_fd, &failure, sizeof failure);
  (void)ignored;  // the parent sees a missing status as a failed start anyway
  _exit(127);
}

// Puts `fd` at `target` without the close-on-exec flag.
bool placeFd(int fd, int target) {
  if (fd == target) return ::fcntl(target, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// Every descriptor above the standard three closes at exec, so the program (maybe another
// account's) gets none of ours.
void closeOthersOnExec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  struct rlimit limit;
  rlim_t top = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < top) top = limit.rlim_cur;
  for (int fd = 3; fd < static_cast<int>(top); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Switches to the plan's account; the raw system calls change this (only) thread's ids without
// the library's all-threads machinery, which the child of a threaded program must not use.
void switchIds(const ChildPlan& plan) {
  const uid_t uid = plan.run_as->uid;
  const gid_t gid = plan.run_as->gid;
  if (::syscall(SYS_setgroups, plan.group_count, plan.groups) != 0) failChild(plan.status_fd, Step::kGroups);
  if (::syscall(SYS_setresgid, gid, gid, gid) != 0) failChild(plan.status_fd, Step::kGid);
  if (::syscall(SYS_setresuid, uid, uid, uid) != 0) failChild(plan.status_fd, Step::kUid);
  // Never start the program with ids other than the ones asked for, nor able to take root back.
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  bool held = ::syscall(SYS_getresuid, &ru, &eu, &su) == 0 && ::syscall(SYS_getresgid, &rg, &eg, &sg) == 0 &&
              ru == uid && eu == uid && su == uid && rg == gid && eg == gid && sg == gid;
  if (held && uid != 0 && ::syscall(SYS_setresuid, 0, 0, 0) == 0) held = false;
  if (!held) {
    errno = EPERM;
    failChild(plan.status_fd, Step::kVerify);
  }
}

[[noreturn]] void runChild(const ChildPlan& plan) {
  // A session of its own: no controlling terminal (the program cannot open /dev/tty, read our
  // terminal or push input into it), and a process group of its own whose id is its pid, so that
  // the group can be killed whole. A new child leads no group yet, so this cannot fail for that.
  if (::setsid() < 0) failChild(plan.status_fd, Step::kSession);
  struct sigaction defaults;
  std::memset(&defaults, 0, sizeof defaults);
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (!placeFd(plan.null_fd, 0) || !placeFd(plan.out_fd >= 0 ? plan.out_fd : plan.null_fd, 1) ||
      !placeFd(plan.err_fd >= 0 ? plan.err_fd : plan.null_fd, 2)) {
    failChild(plan.status_fd, Step::kStdio);
  }
  closeOthersOnExec();
  if (plan.run_as != nullptr) switchIds(plan);
  // After the switch, so that the folder is entered with the account's rights.
  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) failChild(plan.status_fd, Step::kChdir);
  ::execve(plan.program, plan.argv, plan.envp);
  failChild(plan.status_fd, Step::kExec);
}

// The program to start: argv[0] when it holds a slash, else the program of that name that
// FindTrustedProgram finds in PATH (looked up here, as the child may not allocate).
Result<std::string> findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  const Identity me{static_cast<uint32_t>(::geteuid()), static_cast<uint32_t>(::getegid()), {}};
  return FindTrustedProgram(name, path != nullptr && *path != '\0' ? path : kDefaultSearchPath, me);
}

// When `timeout` from now, or the clock's last time when that lies beyond it.
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::milliseconds timeout) {
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::time_point::max() - now);
  return now + std::min(timeout, room);
}

// The environment of a child: ours, or for a child of another account only the variables that
// set the search path, language and time zone (nothing of ours it has no business seeing).
std::vector<std::string> childEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry = *e;
    if (!options.run_as || strings::StartsWith(entry, "PATH=") || strings::StartsWith(entry, "LANG=") ||
        strings::StartsWith(entry, "LANGUAGE=") || strings::StartsWith(entry, "LC_") ||
        strings::StartsWith(entry, "TZ=")) {
      env.emplace_back(entry);
    }
  }
  return env;
}

Status startError(const std::string& program, const RunOptions& options, const ChildFailure& failure) {
  if (options.run_as) {
    return Status::Errorf("can't run {} as uid {}: {}: {}", program, options.run_as->uid,
                          stepName(failure.step), std::strerror(failure.error));
  }
  if (failure.step == Step::kExec)
    return Status::Errorf("fork/exec {}: {}", program, std::strerror(failure.error));
  return Status::Errorf("fork/exec {}: {}: {}", program, stepName(failure.step),
                        std::strerror(failure.error));
}

// One captured output: where its bytes go and whether the cap cut them.
struct Sink {
  int fd = -1;  // -1: not captured
  std::string* text = nullptr;
  bool* truncated = nullptr;
};

void keep(const Sink& sink, const char* data, size_t size, size_t cap) {
  size_t room = sink.text->size() < cap ? cap - sink.text->size() : 0;
  sink.text->append(data, std::min(room, size));
  if (size > room) *sink.truncated = true;
}

enum class Drained { kClosed, kDeadline, kStopped };

// How long one wait for output lasts while a stop may be asked for: the stop then takes effect
// within this time.
constexpr int kStopCheckMs = 50;

// Reads both pipes until they close, keeping at most `cap` bytes of each (the rest is read and
// dropped, so the child never blocks on a full pipe), unless the deadline passes or `stop` is
// requested first.
Drained drain(Sink sinks[2], size_t cap, std::optional<std::chrono::steady_clock::time_point> deadline,
              const std::stop_token& stop) {
  struct pollfd fds[2] = {{sinks[0].fd, POLLIN, 0}, {sinks[1].fd, POLLIN, 0}};
  int open = (sinks[0].fd >= 0) + (sinks[1].fd >= 0);
  char buf[65536];
  while (open > 0) {
    if (stop.stop_requested()) return Drained::kStopped;
    int wait_ms = stop.stop_possible() ? kStopCheckMs : -1;
    if (deadline) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Drained::kDeadline;
      long long bound = std::min<long long>(left.count(), 1 << 30);
      wait_ms = static_cast<int>(wait_ms < 0 ? bound : std::min<long long>(wait_ms, bound));
    }
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Drained::kClosed;
    if (n == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        keep(sinks[i], buf, static_cast<size_t>(got), cap);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return Drained::kClosed;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class PosixCommandRunner : public CommandRunner {
 public:
  Result<ProcessResult> Run(const std::vector<std::string>& argv, const RunOptions& options) override {
    if (argv.empty() || argv[0].empty()) return Status::Error("empty program name");
    auto program = findProgram(argv[0]);
    if (!program.ok()) return program.status();
    Pipe out, err, status;
    if (!out.ok() || !err.ok() || !status.ok()) return Status::Errorf("pipe: {}", std::strerror(errno));
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return Status::Errorf("open /dev/null: {}", std::strerror(errno));

    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    const std::vector<std::string> env = childEnvironment(options);
    std::vector<char*> cenv;
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    std::vector<gid_t> groups;
    if (options.run_as) groups.assign(options.run_as->groups.begin(), options.run_as->groups.end());
    ChildPlan plan;
    plan.program = program->c_str();
    plan.argv = cargv.data();
    plan.envp = cenv.data();
    plan.null_fd = null_fd;
    plan.out_fd = options.discard_out ? -1 : out.write_end();
    plan.err_fd = options.discard_err ? -1 : err.write_end();
    plan.status_fd = status.write_end();
    plan.working_dir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();
    plan.run_as = options.run_as ? &*options.run_as : nullptr;
    plan.groups = groups.data();
    plan.group_count = groups.size();

    // Signals stay blocked across the fork so that no handler of ours runs in the child; the
    // child restores default dispositions and an empty mask before exec.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = ::fork();
    if (pid == 0) runChild(plan);
    int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(null_fd);
    out.CloseWrite();
    err.CloseWrite();
    status.CloseWrite();
    if (pid < 0) return Status::Errorf("fork/exec {}: {}", argv[0], std::strerror(fork_error));
    // The child makes its own session (and group). The parent must not make the group itself:
    // setsid fails in a process that already leads a group. No kill comes before the status read
    // below returns, which is after the exec (or the child's failure), so the group exists by then.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (options.timeout) deadline = deadlineAfter(*options.timeout);

    ChildFailure failure;
    ssize_t got;
    do {
      got = ::read(status.read_end(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof failure)) {
      waitFor(pid);
      return startError(argv[0], options, failure);
    }

    ProcessResult result;
    Sink sinks[2] = {{options.discard_out ? -1 : out.read_end(), &result.out, &result.out_truncated},
                     {options.discard_err ? -1 : err.read_end(), &result.err, &result.err_truncated}};
    if (Drained drained = drain(sinks, options.max_output, deadline, options.stop);
        drained != Drained::kClosed) {
      // The whole group, so that no descendant goes on; then the pipes are left unread.
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      (drained == Drained::kDeadline ? result.timed_out : result.stopped) = true;
    }
    int wait_status = waitFor(pid);
    if (WIFEXITED(wait_status)) {
      result.exit_code = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
      result.signal = WTERMSIG(wait_status);
    }
    return result;
  }
};

}  // namespace

std::string ProcessResult::Describe() const {
  if (timed_out) return "signal: killed (time limit reached)";
  if (stopped) return "signal: killed (stopped)";
  if (signal != 0) return std::string("signal: ") + ::strsignal(signal);
  return "exit status " + std::to_string(exit_code);
}

std::unique_ptr<CommandRunner> NewPosixCommandRunner() { return std::make_unique<PosixCommandRunner>(); }

}  // namespace gleaner::platform
