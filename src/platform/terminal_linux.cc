/*
 * Puts standard input into raw mode and draws on the terminal, keeping what signal handlers need
 * in the shared g_signals. Open saves the termios mode, installs handlers that restore it on a
 * terminating signal, and makes a non-blocking pipe that the SIGWINCH handler writes into. Read
 * polls standard input and that pipe together, and Close undoes Open.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/terminal.h"

namespace gleaner::platform {
namespace {

constexpr char kShowCursor[] = "\x1b[?25h";
constexpr int kRestoringSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// State read by the signal handlers: only plain values that async-signal-safe calls need.
struct SignalState {
  // Open sets it, and whichever of Close or the handler restores the mode first clears it, so the
  // saved mode is applied once.
  volatile sig_atomic_t raw_active = 0;
  int in_fd = -1;
  int out_fd = -1;
  int winch_write_fd = -1;
  struct termios saved {};
  // Indexed by signal number, so each of kRestoringSignals has its own slot for the action it
  // replaced.
  struct sigaction old_actions[NSIG] {};
  struct sigaction old_winch {};
};
SignalState g_signals;

void onTerminatingSignal(int sig) {
  int saved_errno = errno;
  if (g_signals.raw_active) {
    tcsetattr(g_signals.in_fd, TCSANOW, &g_signals.saved);
    ssize_t ignored = ::write(g_signals.out_fd, kShowCursor, sizeof kShowCursor - 1);
    (void)ignored;  // a signal handler has nowhere to report a failed terminal write
    g_signals.raw_active = 0;
  }
  // Let the signal take the course it had before the prompt: the old action runs (or the
  // default one ends the process) once this handler returns.
  sigaction(sig, &g_signals.old_actions[sig], nullptr);
  // sa_flags lacks SA_NODEFER, so the signal is blocked while this handler runs, and the raised
  // copy stays pending until it returns.
  raise(sig);
  errno = saved_errno;
}

void onWindowChange(int) {
  int saved_errno = errno;
  if (g_signals.winch_write_fd >= 0) {
    char one = 1;
    ssize_t ignored = ::write(g_signals.winch_write_fd, &one, 1);
    (void)ignored;  // a full pipe already holds a wake-up
  }
  errno = saved_errno;
}

class ConsoleTerminal : public Terminal {
 public:
  ~ConsoleTerminal() override { Close(); }

  Status Open() override {
    if (open_) return Status::Ok();
    if (!::isatty(STDIN_FILENO)) return Status::Error("standard input is not a terminal");
    int out_fd = STDOUT_FILENO;
    bool own_out = false;
    if (!::isatty(STDOUT_FILENO)) {
      out_fd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (out_fd < 0) return Status::Errorf("can't write to the terminal: {}", std::strerror(errno));
      own_out = true;
    }
    struct termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
      Status st = Status::Errorf("can't read the terminal mode: {}", std::strerror(errno));
      if (own_out) ::close(out_fd);
      return st;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      Status st = Status::Errorf("pipe: {}", std::strerror(errno));
      if (own_out) ::close(out_fd);
      return st;
    }
    // Buffered stdio output is pushed out before raw drawing begins, so it lands above the drawing
    // rather than inside it.
    std::fflush(stdout);
    std::fflush(stderr);

    out_fd_ = out_fd;
    own_out_ = own_out;
    winch_read_ = fds[0];
    winch_write_ = fds[1];
    // g_signals is filled before any handler is installed, so a signal that arrives right after
    // sigaction finds valid descriptors and a valid mode.
    g_signals.in_fd = STDIN_FILENO;
    g_signals.out_fd = out_fd;
    g_signals.saved = saved;
    g_signals.winch_write_fd = fds[1];

    struct sigaction sa {};
    sa.sa_handler = onTerminatingSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kRestoringSignals) sigaction(sig, &sa, &g_signals.old_actions[sig]);
    struct sigaction winch {};
    winch.sa_handler = onWindowChange;
    sigemptyset(&winch.sa_mask);
    winch.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &winch, &g_signals.old_winch);

    struct termios raw = saved;
    // ISIG off makes Ctrl-C arrive as a byte, ICANON off delivers keys one by one, ICRNL off
    // leaves Enter as "\r", and IXON off passes Ctrl-S and Ctrl-Q through.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    // With VMIN 1 and VTIME 0, a read returns as soon as one byte is there.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Set before tcsetattr, so a signal that arrives in between still restores the saved mode.
    g_signals.raw_active = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
      Status st = Status::Errorf("can't set the terminal mode: {}", std::strerror(errno));
      // Marking it open lets Close undo the handlers and the pipe that are already set up.
      open_ = true;
      Close();
      return st;
    }
    open_ = true;
    return Status::Ok();
  }

  Result<TerminalInput> Read() override {
    if (!open_) return Status::Error("the terminal is not open");
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {winch_read_, POLLIN, 0}};
    while (true) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Status::Errorf("can't read the terminal: {}", std::strerror(errno));
      TerminalInput input;
      if (fds[1].revents & POLLIN) {
        char drain[64];
        // The pipe is non-blocking, so draining stops once it is empty, and several resizes since
        // the last Read are reported as one.
        while (::read(winch_read_, drain, sizeof drain) > 0) {
        }
        input.resized = true;
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[256];
        ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of file (0) or any other read failure counts as the terminal closing.
        if (got <= 0) return Status::Error("the terminal was closed");
        input.bytes.assign(buf, static_cast<size_t>(got));
      }
      if (input.resized || !input.bytes.empty()) return input;
    }
  }

  TerminalSize Size() override {
    TerminalSize size;
    struct winsize ws {};
    int fd = open_ ? out_fd_ : STDOUT_FILENO;
    // The drawing descriptor is asked first and standard input second; fields that are zero keep
    // the 80 x 24 defaults.
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 || ::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0) {
      if (ws.ws_col > 0) size.columns = ws.ws_col;
      if (ws.ws_row > 0) size.rows = ws.ws_row;
    }
    return size;
  }

  Status Write(std::string_view text) override {
    if (!open_) return Status::Error("the terminal is not open");
    while (!text.empty()) {
      // write may take only part of the text, so the rest is sent on the next pass.
      ssize_t n = ::write(out_fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Status::Errorf("can't write to the terminal: {}", std::strerror(errno));
      text.remove_prefix(static_cast<size_t>(n));
    }
    return Status::Ok();
  }

  void Close() override {
    if (!open_) return;
    open_ = false;
    if (g_signals.raw_active) {
      tcsetattr(STDIN_FILENO, TCSANOW, &g_signals.saved);
      g_signals.raw_active = 0;
    }
    ssize_t ignored = ::write(out_fd_, kShowCursor, sizeof kShowCursor - 1);
    (void)ignored;  // a terminal that is gone needs no cursor back
    for (int sig : kRestoringSignals) sigaction(sig, &g_signals.old_actions[sig], nullptr);
    sigaction(SIGWINCH, &g_signals.old_winch, nullptr);
    // Cleared after the SIGWINCH handler is replaced and before the pipe closes, so no handler
    // writes to a closed descriptor.
    g_signals.winch_write_fd = -1;
    ::close(winch_read_);
    ::close(winch_write_);
    if (own_out_) ::close(out_fd_);
    out_fd_ = -1;
    own_out_ = false;
  }

 private:
  bool open_ = false;
  int out_fd_ = -1;
  bool own_out_ = false;
  int winch_read_ = -1;
  int winch_write_ = -1;
};

}  // namespace

std::unique_ptr<Terminal> NewConsoleTerminal() { return std::make_unique<ConsoleTerminal>(); }

std::optional<int> StdoutColumns() {
  if (::isatty(STDOUT_FILENO) != 1) return std::nullopt;
  struct winsize ws {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return std::nullopt;  // a terminal that tells no width: lines are not cut
}

bool ColoursWanted() {
  if (std::getenv("NO_COLOR") != nullptr) return false;
  const char* term = std::getenv("TERM");
  // An unset TERM still wants colours; only the exact value "dumb" turns them off.
  return term == nullptr || std::string_view(term) != "dumb";
}

bool StdoutShowsColours() { return ::isatty(STDOUT_FILENO) == 1 && ColoursWanted(); }

}  // namespace gleaner::platform
