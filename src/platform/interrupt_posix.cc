#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/interrupt.h"

namespace gleaner::platform {
namespace {

// The signals a watch turns into events.
constexpr std::array<int, 3> kWatchedSignals = {SIGINT, SIGTERM, SIGHUP};

// The write end of the pipe while a watch lives, or -1. Read by the signal handler.
std::atomic<int> g_signal_fd{-1};
std::atomic<bool> g_active{false};
// The first signal the current or last watch received.
std::atomic<int> g_first_signal{0};

// One pipe for the process's life: a handler still running on another thread while a watch ends
// can then never write into a descriptor that was closed and reused.
struct Pipe {
  int read_fd = -1;
  int write_fd = -1;
  int error = 0;
};
const Pipe& processPipe() {
  static const Pipe p = [] {
    Pipe made;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      made.error = errno;
      return made;
    }
    made.read_fd = fds[0];
    made.write_fd = fds[1];
    ::fcntl(made.write_fd, F_SETFL, O_NONBLOCK);
    return made;
  }();
  return p;
}

// Drops bytes left from an earlier watch.
void drain(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  ::fcntl(fd, F_SETFL, flags);
}

// Ends the watcher; never a signal number.
constexpr char kStopByte = 's';

// Writes the signal's number as one byte.
extern "C" void onStopSignal(int sig) {
  int saved = errno;
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    char b = static_cast<char>(sig);
    // A full pipe already holds pending signals; losing this one changes nothing.
    (void)!::write(fd, &b, 1);
  }
  errno = saved;
}

using Actions = std::array<struct sigaction, kWatchedSignals.size()>;

// Puts back the actions saved in `previous` for the first `count` watched signals.
void restore(const Actions& previous, size_t count) {
  for (size_t i = 0; i < count; ++i) ::sigaction(kWatchedSignals[i], &previous[i], nullptr);
}

}  // namespace

Result<std::unique_ptr<InterruptWatch>> InterruptWatch::Start(std::function<void()> on_interrupt) {
  std::unique_ptr<InterruptWatch> w(new InterruptWatch());
  w->on_interrupt_ = std::move(on_interrupt);
  const Pipe& pipe = processPipe();
  if (pipe.error != 0) return Status::Errorf("interrupt watch: pipe: {}", std::strerror(pipe.error));
  bool expected = false;
  if (!g_active.compare_exchange_strong(expected, true)) {
    return Status::Error("interrupt watch: another watch is active");
  }
  w->read_fd_ = pipe.read_fd;
  w->write_fd_ = pipe.write_fd;
  drain(w->read_fd_);
  g_first_signal.store(0);
  g_signal_fd.store(w->write_fd_);
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  auto previous = std::make_unique<Actions>();
  for (size_t i = 0; i < kWatchedSignals.size(); ++i) {
    if (::sigaction(kWatchedSignals[i], &action, &(*previous)[i]) != 0) {
      int err = errno;
      restore(*previous, i);
      g_signal_fd.store(-1);
      g_active.store(false);
      return Status::Errorf("interrupt watch: sigaction: {}", std::strerror(err));
    }
  }
  w->previous_actions_ = previous.release();
  w->watcher_ = std::thread([raw = w.get()] { raw->watch(); });
  return w;
}

void InterruptWatch::watch() {
  for (;;) {
    char b;
    ssize_t n = ::read(read_fd_, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || b == kStopByte) return;
    int expected = 0;
    g_first_signal.compare_exchange_strong(expected, static_cast<unsigned char>(b));
    if (on_interrupt_) on_interrupt_();
  }
}

InterruptWatch::~InterruptWatch() {
  if (!previous_actions_) return;  // never started
  std::unique_ptr<Actions> previous(static_cast<Actions*>(previous_actions_));
  restore(*previous, previous->size());
  g_signal_fd.store(-1);
  if (watcher_.joinable()) {
    char b = kStopByte;
    // The pipe is non-blocking on this end; retry while it is full of unread signals.
    while (::write(write_fd_, &b, 1) < 0 && (errno == EAGAIN || errno == EINTR)) {
      std::this_thread::yield();
    }
    watcher_.join();
  }
  g_active.store(false);
}

int InterruptSignal() { return g_first_signal.load(); }

std::string SignalName(int signal) {
  if (const char* abbrev = ::sigabbrev_np(signal)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(signal);
}

void RaiseInterrupt() { RaiseSignal(SIGINT); }

void RaiseSignal(int signal) { ::kill(::getpid(), signal); }

}  // namespace gleaner::platform
