#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/interrupt.h"

namespace gleaner::platform {
namespace {

// The write end of the pipe while a watch lives, or -1. Read by the signal handler.
std::atomic<int> g_signal_fd{-1};
std::atomic<bool> g_active{false};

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

constexpr char kInterruptByte = 'i';
constexpr char kStopByte = 's';

extern "C" void onSigint(int) {
  int saved = errno;
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    char b = kInterruptByte;
    // A full pipe already holds pending interrupts; losing this one changes nothing.
    (void)!::write(fd, &b, 1);
  }
  errno = saved;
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
  g_signal_fd.store(w->write_fd_);
  struct sigaction action {};
  action.sa_handler = onSigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  auto* previous = new struct sigaction();
  if (::sigaction(SIGINT, &action, previous) != 0) {
    int err = errno;
    delete previous;
    g_signal_fd.store(-1);
    g_active.store(false);
    return Status::Errorf("interrupt watch: sigaction: {}", std::strerror(err));
  }
  w->previous_action_ = previous;
  w->watcher_ = std::thread([raw = w.get()] { raw->watch(); });
  return w;
}

void InterruptWatch::watch() {
  for (;;) {
    char b;
    ssize_t n = ::read(read_fd_, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || b == kStopByte) return;
    if (on_interrupt_) on_interrupt_();
  }
}

InterruptWatch::~InterruptWatch() {
  if (!previous_action_) return;  // never started
  auto* previous = static_cast<struct sigaction*>(previous_action_);
  ::sigaction(SIGINT, previous, nullptr);
  delete previous;
  g_signal_fd.store(-1);
  if (watcher_.joinable()) {
    char b = kStopByte;
    // The pipe is non-blocking on this end; retry while it is full of unread interrupts.
    while (::write(write_fd_, &b, 1) < 0 && (errno == EAGAIN || errno == EINTR)) {
      std::this_thread::yield();
    }
    watcher_.join();
  }
  g_active.store(false);
}

void RaiseInterrupt() { ::kill(::getpid(), SIGINT); }

}  // namespace gleaner::platform
