// The interactive terminal: raw keyboard input from standard input and inline drawing on the
// same terminal. `Terminal` is an interface so that tests can script the keys and capture the
// drawing; `NewConsoleTerminal` is the real one. A terminal is used by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace gleaner::platform {

struct TerminalSize {
  int columns = 80;
  int rows = 24;
};

// What one wait for input gave: bytes typed, or a change of the window size (or both).
struct TerminalInput {
  std::string bytes;
  bool resized = false;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Switches the terminal to raw input (no echo, no line editing, Ctrl-C arrives as a byte).
  // Fails at once, changing nothing, when standard input is not a terminal or the terminal
  // cannot be written.
  virtual Status Open() = 0;
  // Waits for input or a resize. Fails when the terminal was closed (end of input).
  virtual Result<TerminalInput> Read() = 0;
  // The window size; 80 x 24 when the terminal does not tell.
  virtual TerminalSize Size() = 0;
  virtual Status Write(std::string_view text) = 0;
  // Restores the mode saved by Open and shows the cursor. Safe to call more than once and
  // when Open failed.
  virtual void Close() = 0;
};

// The terminal on standard input; drawing goes to standard output when that is the terminal,
// otherwise to the controlling terminal. While it is open, a terminating signal (SIGTERM,
// SIGHUP, SIGINT, SIGQUIT) restores the saved mode before the signal takes its course.
std::unique_ptr<Terminal> NewConsoleTerminal();

// The width in columns of standard output when it is a terminal that tells it; nothing when
// standard output is a pipe or a file, or a terminal that tells no width (or 0).
std::optional<int> StdoutColumns();

// False when the user asked for no colours: the environment variable NO_COLOR is set (to any
// value), or TERM is "dumb". The log's colours follow it.
bool ColoursWanted();

// True when standard output is a terminal that shows colours: a terminal, and ColoursWanted.
bool StdoutShowsColours();

}  // namespace gleaner::platform
