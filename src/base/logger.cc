#include "base/logger.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/exit_codes.h"
#include "base/strings.h"
#include "base/text_cleaner.h"

namespace gleaner::log {
namespace {

const auto kStart = std::chrono::steady_clock::now();

// A line break inside a message, and the indent that starts the next line under the message.
constexpr std::string_view kContinuation = "\n           ";

std::atomic<Level> g_level{Level::kInfo};
std::atomic<bool> g_colours{true};

struct State {
  std::mutex mu;
  std::function<void(std::string_view)> sink;
  std::vector<std::function<void()>> fatal_hooks;
};

State& state() {
  static State* s = new State();  // never destroyed: records may arrive during exit
  return *s;
}

const char* colourOf(Level level) {
  switch (level) {
    case Level::kPanic:
    case Level::kFatal:
    case Level::kError:
      return "31";
    case Level::kWarning:
      return "33";
    case Level::kInfo:
      return "36";
    default:
      return "37";
  }
}

const char* nameOf(Level level) {
  switch (level) {
    case Level::kPanic:
      return "PANI";
    case Level::kFatal:
      return "FATA";
    case Level::kError:
      return "ERRO";
    case Level::kWarning:
      return "WARN";
    case Level::kInfo:
      return "INFO";
    case Level::kDebug:
      return "DEBU";
    case Level::kTrace:
      return "TRAC";
  }
  return "UNKN";
}

void emit(std::string_view line) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.sink) {
    s.sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void SetLevel(Level level) { g_level.store(level); }
void SetColours(bool on) { g_colours.store(on); }
bool Enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(g_level.load()); }

std::string FormatRecord(Level level, double seconds_since_start, std::string_view message, bool colours) {
  if (strings::EndsWith(message, "\r\n")) {
    message.remove_suffix(2);
  } else if (strings::EndsWith(message, "\n")) {
    message.remove_suffix(1);
  }
  std::string shown = strings::ReplaceAll(text::Clean(message, text::Policy::kFile), "\r\n", "\n");
  shown = strings::ReplaceAll(shown, "\n", kContinuation);
  if (!colours) {
    return fmt::format("{}[{:04d}] {:<44} \n", nameOf(level), static_cast<long long>(seconds_since_start),
                       shown);
  }
  return fmt::format("\x1b[{}m{}\x1b[0m[{:04d}] {:<44} \n", colourOf(level), nameOf(level),
                     static_cast<long long>(seconds_since_start), shown);
}

void Write(Level level, std::string_view message) {
  if (!Enabled(level)) return;
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - kStart;
  emit(FormatRecord(level, elapsed.count(), message, g_colours.load()));
}

void SetSink(std::function<void(std::string_view line)> sink) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.sink = std::move(sink);
}

void AddFatalHook(std::function<void()> hook) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.fatal_hooks.push_back(std::move(hook));
}

void FatalMessage(std::string_view message) {
  Write(Level::kFatal, message);
  std::vector<std::function<void()>> hooks;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    hooks = s.fatal_hooks;
  }
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
  std::fflush(stdout);
  std::fflush(stderr);
  // Other threads may still run: end without running static destructors under them.
  std::_Exit(kExitFailure);
}

}  // namespace gleaner::log
