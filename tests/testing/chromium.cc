/*
 * Starts headless Chromium as a child in its own process group, with two pipes placed on its
 * descriptors 3 and 4, and speaks the DevTools protocol over them. Start launches the browser and
 * attaches a page session. Open, Evaluate and Screenshot all go through call, which writes one
 * command and then reads messages through read until the answer carrying its id arrives. Bytes
 * that arrive past a message wait in buffer_ for the next read. Failures leave a reason in error_.
 * stop, run by the destructor, closes the browser and kills the group.
 */
#include "testing/chromium.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace gleaner::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kChromium = "/usr/bin/chromium";

// EVP_DecodeBlock writes whole 3-byte groups, padding included, so the buffer needs 3 bytes per 4
// input characters plus slack. Its count is then cut by the number of trailing '='. For example,
// an 8-character input ending in one '=' gives n = 6 and a result of 5 bytes. Invalid input gives
// an empty string.
std::string decodeBase64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "";
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace

Chromium::~Chromium() { stop(); }

bool Chromium::Start(int width, int height) {
  // Checked before forking: after fork, a failed exec would only show up as the browser ending
  // with no answer.
  if (access(kChromium, X_OK) != 0) {
    error_ = std::string(kChromium) + " is not installed (scripts/install-deps installs it)";
    return false;
  }
  int commands[2], answers[2];
  // O_CLOEXEC keeps all four ends out of the browser. The child re-places the two it needs onto 3
  // and 4, where dup2 leaves the flag off.
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  std::vector<std::string> args = {kChromium,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-dev-shm-usage",
                                   "--hide-scrollbars",
                                   "--remote-debugging-pipe",
                                   "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                   "--user-data-dir=" + profile_.str(),
                                   "about:blank"};
  std::string log = (profile_.path() / "chromium.log").string();
  pid_t pid = fork();
  if (pid == 0) {
    // A group of its own lets stop end the browser and every helper it started with one
    // kill(-pid).
    setpgid(0, 0);
    // Out of the way of 3 and 4 first, then onto them (dup2 leaves the new descriptors open on exec).
    int in = fcntl(commands[0], F_DUPFD_CLOEXEC, 10), out = fcntl(answers[1], F_DUPFD_CLOEXEC, 10);
    int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Input comes from /dev/null and both outputs go to chromium.log, which call appends to its
    // error when no answer comes. Exit 126 marks a failed setup and 127 a failed exec.
    if (in < 0 || out < 0 || log_fd < 0 || null_fd < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0 ||
        dup2(null_fd, 0) < 0 || dup2(log_fd, 1) < 0 || dup2(log_fd, 2) < 0) {
      _exit(126);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Closing the child's end of the answer pipe here lets read see end of file once the browser
  // exits, instead of waiting out its deadline.
  close(commands[0]);
  close(answers[1]);
  if (pid < 0) {
    close(commands[1]);
    close(answers[0]);
    error_ = "fork failed";
    return false;
  }
  pid_ = pid;
  to_browser_ = commands[1];
  from_browser_ = answers[0];

  // The first command gets 60 seconds because it also covers the browser's start. With flatten,
  // the page session's messages travel on this same pipe tagged with the sessionId that call adds
  // to every non-browser command.
  auto target = call("Target.createTarget", {{"url", "about:blank"}}, true, std::chrono::seconds(60));
  if (!target) return false;
  auto attached =
      call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}}, true);
  if (!attached) return false;
  session_ = (*attached)["sessionId"].get<std::string>();
  return call("Page.enable", nlohmann::json::object()).has_value();
}

bool Chromium::Open(const std::string& url, const std::string& ready, std::chrono::seconds bound) {
  if (!call("Page.navigate", {{"url", url}})) return false;
  auto deadline = Clock::now() + bound;
  // The page polls the condition itself; an evaluation that raced the navigation (its document
  // went away) is asked again.
  std::string wait =
      "new Promise(function (done) { var end = Date.now() + " +
      std::to_string(std::chrono::milliseconds(bound).count()) +
      "; (function poll() { var ok = false; try { ok = !!(" + ready +
      "); } catch (e) {} if (ok || Date.now() > end) done(ok); else setTimeout(poll, 20); })(); })";
  // true means ready. false means the page's own poll ran out, so retrying is pointless. Anything
  // else, such as an exception after navigation replaced the document or no answer, is tried again
  // until the deadline.
  while (Clock::now() < deadline) {
    auto ok = Evaluate(wait);
    if (ok && ok->is_boolean() && ok->get<bool>()) return true;
    if (ok && ok->is_boolean()) break;
  }
  // A reason already set by a failed call is kept.
  if (error_.empty()) error_ = "the page did not become ready: " + ready;
  return false;
}

std::optional<nlohmann::json> Chromium::Evaluate(const std::string& expression) {
  auto r =
      call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  if (!r) return std::nullopt;
  if (r->contains("exceptionDetails")) {
    error_ = "exception: " + (*r)["exceptionDetails"].dump();
    return std::nullopt;
  }
  const auto& value = (*r)["result"];
  // An expression yielding undefined carries no "value" and gives a null json.
  return value.contains("value") ? value["value"] : nlohmann::json();
}

std::optional<std::string> Chromium::Screenshot() {
  auto r = call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
  if (!r) return std::nullopt;
  return decodeBase64((*r)["data"].get<std::string>());
}

std::optional<nlohmann::json> Chromium::call(const std::string& method, nlohmann::json params, bool browser,
                                             std::chrono::seconds bound) {
  if (to_browser_ < 0) {
    error_ = "the browser is not running";
    return std::nullopt;
  }
  // Ids start at 1 and grow, so each answer can be matched to its own command.
  int id = next_id_++;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!browser) message["sessionId"] = session_;
  std::string text = message.dump();
  text.push_back('\0');
  // Retries partial writes, and writes interrupted by a signal, until the whole message including
  // its NUL is sent.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(to_browser_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = "write to the browser failed";
      return std::nullopt;
    }
    done += static_cast<size_t>(n);
  }
  auto deadline = Clock::now() + bound;
  while (true) {
    auto answer = read(deadline);
    if (!answer) {
      // At this point error_ holds read's reason. The browser's log is appended so the failure
      // shows what the browser printed.
      error_ = method + ": no answer: " + error_ + "\n" + ReadFile(profile_.path() / "chromium.log");
      return std::nullopt;
    }
    // Events and late answers to earlier, timed-out commands are skipped, not kept.
    if (!answer->contains("id") || (*answer)["id"] != id) continue;  // an event, or another answer
    if (answer->contains("error")) {
      error_ = method + ": " + (*answer)["error"].dump();
      return std::nullopt;
    }
    return (*answer)["result"];
  }
}

// A message may arrive split over several reads, or several may come in one read. Everything past
// the first NUL stays in buffer_, and a frame that does not parse as JSON is dropped.
std::optional<nlohmann::json> Chromium::read(Clock::time_point deadline) {
  while (true) {
    size_t end = buffer_.find('\0');
    if (end != std::string::npos) {
      std::string text = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      auto parsed = nlohmann::json::parse(text, nullptr, false);
      if (!parsed.is_discarded()) return parsed;
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      error_ = "timed out";
      return std::nullopt;
    }
    struct pollfd p = {from_browser_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // A poll timeout loops back to the deadline check, which then fails.
    if (ready <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(from_browser_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = "the browser ended";
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void Chromium::stop() {
  if (pid_ <= 0) return;
  // Browser.close gets 5 seconds, and is sent only while the command pipe is still open.
  if (to_browser_ >= 0) call("Browser.close", nlohmann::json::object(), true, std::chrono::seconds(5));
  for (int fd : {to_browser_, from_browser_}) {
    if (fd >= 0) close(fd);
  }
  to_browser_ = from_browser_ = -1;
  // Whatever of the group is still there (renderers, helpers) ends with it.
  auto deadline = Clock::now() + std::chrono::seconds(5);
  bool reaped = false;
  while (!(reaped = waitpid(pid_, nullptr, WNOHANG) == pid_) && Clock::now() < deadline) usleep(20000);
  kill(-pid_, SIGKILL);
  // If the browser was not reaped earlier, the SIGKILL above ends it, so this blocking wait
  // returns.
  if (!reaped) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace gleaner::testing
