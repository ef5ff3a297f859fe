// A scripted terminal for prompt tests: each Read gives the next chunk of key bytes (or a
// resize), Write collects the drawing, and the counters tell whether the terminal was opened
// and restored. Not thread-safe.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace gleaner::testing {

struct FakeTerminalLog {
  std::string output;  // everything drawn
  int opens = 0;
  int closes = 0;  // Close calls while open
  bool is_open = false;
};

class FakeTerminal : public platform::Terminal {
 public:
  // A chunk "<resize>" reports a window change, "<resize 60x20>" one to that size; the terminal
  // is closed after the last chunk.
  FakeTerminal(std::vector<std::string> chunks, FakeTerminalLog* log, platform::TerminalSize size = {});

  // Open fails with `error` instead of opening.
  void FailOpen(std::string error) { open_error_ = std::move(error); }
  // Runs `action` when Read reaches chunk `index` (for example to log a fatal record).
  void OnChunk(size_t index, std::function<void()> action);

  Status Open() override;
  Result<platform::TerminalInput> Read() override;
  platform::TerminalSize Size() override { return size_; }
  Status Write(std::string_view text) override;
  void Close() override;

 private:
  std::vector<std::string> chunks_;
  size_t next_ = 0;
  FakeTerminalLog* log_;
  platform::TerminalSize size_;
  std::string open_error_;
  size_t action_index_ = static_cast<size_t>(-1);
  std::function<void()> action_;
};

}  // namespace gleaner::testing
