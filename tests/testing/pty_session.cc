/*
 * Drives a child process on its own pseudo-terminal. fork() calls forkpty and records the pid and
 * the master descriptor; Start and StartFunction then branch on pid_ == 0 to run the child's work.
 * All output goes through readSome, which appends to output_. WaitFor searches the escape-stripped
 * output from matched_, so each match uses up the text it found. WaitExit keeps draining the
 * terminal until waitpid reports the child, then stores exit_code_ so that later calls and the
 * destructor see it.
 */
#include "testing/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace gleaner::testing {

std::string StripEscapes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out.push_back(text[i]);
      continue;
    }
    // For "\x1b[1mOK", i moves to '1' and the loop stops on 'm' (0x6D, a final byte). The for's
    // ++i then steps past the 'm', leaving "OK". A sequence with no final byte drops the rest of
    // the text.
    if (i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
    } else if (i + 1 < text.size() && text[i + 1] == ']') {
      // An OSC sequence runs up to the BEL, which the for's ++i then skips.
      i += 2;
      while (i < text.size() && text[i] != '\x07') ++i;
    } else {
      // Any other escape is taken as two bytes: ESC and the byte after it.
      ++i;
    }
  }
  return out;
}

// The child is killed and reaped only while no exit code has been collected, so a child already
// reaped by WaitExit is not signalled again.
PtySession::~PtySession() {
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool PtySession::fork(int columns, int rows) {
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  // In the parent, master_ receives the master side and pid is the child's pid. In the child, pid
  // is 0, which Start and StartFunction test to pick the child's branch.
  pid_t pid = ::forkpty(&master_, nullptr, nullptr, &ws);
  if (pid < 0) return false;
  pid_ = pid;
  return true;
}

bool PtySession::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& cwd, int columns, int rows) {
  // The copy gives mutable buffers, since execv takes char* rather than const char*.
  std::vector<std::string> args = argv;
  if (!fork(columns, rows)) return false;
  if (pid_ == 0) {
    for (const auto& e : env) {
      size_t eq = e.find('=');
      std::string name = e.substr(0, eq);
      // An entry without '=' or with nothing after it removes the variable: "TERM=" unsets TERM,
      // while "LANG=C" sets it.
      std::string value = eq == std::string::npos ? "" : e.substr(eq + 1);
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    // Exit codes 126 (cwd could not be entered) and 127 (execv failed) let WaitExit tell a failed
    // start from the program's own result.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    ::execv(cargs[0], cargs.data());
    ::_exit(127);
  }
  // The parent reports success as soon as the fork works; a failed exec only shows later, as exit
  // code 127.
  return true;
}

bool PtySession::StartFunction(const std::function<int()>& child, int columns, int rows) {
  if (!fork(columns, rows)) return false;
  // The function's return value becomes the exit code. _exit skips the forked copy's atexit
  // handlers and static destructors.
  if (pid_ == 0) ::_exit(child());
  return true;
}

// Loops over partial writes and retries on EINTR; any other error, or a write of zero bytes, ends
// the send silently.
void PtySession::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

bool PtySession::readSome(std::chrono::milliseconds wait) {
  struct pollfd p = {master_, POLLIN, 0};
  int n = ::poll(&p, 1, static_cast<int>(wait.count()));
  // A time-out or poll error reads nothing and still reports the terminal as open. At most 4096
  // bytes are taken per call.
  if (n <= 0) return true;
  char buf[4096];
  ssize_t got = ::read(master_, buf, sizeof buf);
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) return false;  // EIO: every slave descriptor is closed
  output_.append(buf, static_cast<size_t>(got));
  return true;
}

std::string PtySession::PlainOutput() const { return StripEscapes(output_); }

bool PtySession::WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The whole output is stripped again on each round, so an escape sequence split across two
    // reads is still removed correctly.
    std::string plain = PlainOutput();
    size_t at = plain.find(text, matched_);
    if (at != std::string::npos) {
      matched_ = at + text.size();
      return true;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Reads in slices of at most 200 ms, so the deadline is checked between reads.
    if (!readSome(std::min(left, std::chrono::milliseconds(200)))) {
      // Once the terminal is closed, the last read may still have brought the text, so the output
      // is searched one more time before giving up.
      plain = PlainOutput();
      at = plain.find(text, matched_);
      if (at == std::string::npos) return false;
      matched_ = at + text.size();
      return true;
    }
  }
}

std::optional<int> PtySession::WaitExit(std::chrono::milliseconds timeout) {
  // The cached code is returned because a pid can be reaped only once.
  if (exit_code_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Collect what the program drew last.
      while (true) {
        struct pollfd p = {master_, POLLIN, 0};
        // Drains without waiting, stopping when nothing is readable or the terminal reports
        // closed.
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN) || !readSome(std::chrono::milliseconds(0))) break;
      }
      // A child killed by SIGKILL (9) gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    // Keep reading so that the program never blocks on a full terminal; once the terminal is
    // closed, poll for the exit at a short interval.
    if (!readSome(std::chrono::milliseconds(50))) ::poll(nullptr, 0, 10);
  }
  return std::nullopt;
}

}  // namespace gleaner::testing
