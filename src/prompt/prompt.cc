#include "prompt/prompt.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "base/logger.h"
#include "prompt/prompt_keys.h"
#include "prompt/prompt_state.h"

namespace gleaner::prompt {
namespace {

// The terminal while a question is open, so that a fatal record restores it.
std::atomic<platform::Terminal*> g_open_terminal{nullptr};

void restoreOnFatal() {
  static std::once_flag once;
  std::call_once(once, [] {
    log::AddFatalHook([] {
      if (platform::Terminal* t = g_open_terminal.exchange(nullptr)) t->Close();
    });
  });
}

int rowsOf(int width, int columns) { return width <= 0 ? 1 : (width + columns - 1) / columns; }

// Draws successive frames of one question in place: each frame replaces the previous one,
// starting at the row where the previous one started. Where the cursor stands is kept as a line
// of the previous frame and a cell within that line, so that after a resize the rows can be
// counted again at the new width, as terminals that re-wrap their lines do.
class Painter {
 public:
  explicit Painter(platform::Terminal* terminal) : terminal_(terminal) {}

  Status Draw(const Frame& frame, int columns, bool last) {
    columns = std::max(columns, 2);
    std::string out = "\r";
    int up = rowsBefore(previous_, cursor_line_, columns) + cursor_cell_ / columns;
    if (up > 0) out += fmt::format("\x1b[{}A", up);
    out += "\x1b[J";
    out += (frame.cursor_line < 0 && !last) ? "\x1b[?25l" : "\x1b[?25h";
    for (size_t i = 0; i < frame.lines.size(); ++i) {
      out += frame.lines[i];
      if (i + 1 < frame.lines.size()) out += "\r\n";
    }
    previous_.clear();
    for (const std::string& line : frame.lines) previous_.push_back(VisibleWidth(line));
    // Without a cursor of its own the frame leaves the cursor after its last character (on the
    // last cell when the line exactly fills its rows).
    cursor_line_ = previous_.empty() ? 0 : previous_.size() - 1;
    int end = previous_.empty() ? 0 : previous_.back();
    cursor_cell_ = (end > 0 && end % columns == 0) ? end - 1 : end;
    if (last) {
      out += "\r\n";
      previous_.clear();
      cursor_line_ = 0;
      cursor_cell_ = 0;
    } else if (frame.cursor_line >= 0 && static_cast<size_t>(frame.cursor_line) < frame.lines.size()) {
      size_t line = static_cast<size_t>(frame.cursor_line);
      int line_rows = rowsOf(previous_[line], columns);
      int row = std::min(frame.cursor_column / columns, line_rows - 1);
      int col = std::min(frame.cursor_column - row * columns, columns - 1);
      int now = rowsBefore(previous_, cursor_line_, columns) + cursor_cell_ / columns;
      int target = rowsBefore(previous_, line, columns) + row;
      if (now > target) out += fmt::format("\x1b[{}A", now - target);
      out += "\r";
      if (col > 0) out += fmt::format("\x1b[{}C", col);
      cursor_line_ = line;
      cursor_cell_ = row * columns + col;
    }
    return terminal_->Write(out);
  }

 private:
  // Rows taken by the lines before `line` at `columns`.
  static int rowsBefore(const std::vector<int>& widths, size_t line, int columns) {
    int rows = 0;
    for (size_t i = 0; i < line && i < widths.size(); ++i) rows += rowsOf(widths[i], columns);
    return rows;
  }

  platform::Terminal* terminal_;
  std::vector<int> previous_;  // visible widths of the previous frame's lines
  size_t cursor_line_ = 0;
  int cursor_cell_ = 0;  // cell of the cursor counted from the start of its line
};

// Runs one question on `terminal` until it is answered, interrupted or fails. Keys typed after
// the Enter that closed it are left in `typeahead` for the next question.
template <typename State>
Status run(platform::Terminal& terminal, std::vector<Key>& typeahead, State& state) {
  Status st = terminal.Open();
  if (!st.ok()) {
    terminal.Close();
    return st;
  }
  restoreOnFatal();
  g_open_terminal.store(&terminal);
  Painter painter(&terminal);
  KeyDecoder decoder;
  Step step = Step::kOpen;
  std::vector<Key> keys = std::exchange(typeahead, {});
  while (true) {
    for (size_t i = 0; i < keys.size() && step == Step::kOpen; ++i) {
      step = state.Feed(keys[i]);
      if (step == Step::kAnswered) typeahead.assign(keys.begin() + static_cast<long>(i) + 1, keys.end());
    }
    platform::TerminalSize size = terminal.Size();
    Screen screen{size.columns, size.rows, true};
    st = painter.Draw(state.Render(screen), screen.columns, step != Step::kOpen);
    if (!st.ok() || step != Step::kOpen) break;
    Result<platform::TerminalInput> input = terminal.Read();
    if (!input.ok()) {
      st = input.status();
      break;
    }
    keys = decoder.Feed(input->bytes);
  }
  g_open_terminal.store(nullptr);
  terminal.Close();
  if (step == Step::kInterrupted) return ErrInterrupt();
  return st;
}

}  // namespace

Status Required(const Answer& answer) {
  bool empty = std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return false;
        } else {
          return v.empty();
        }
      },
      answer);
  return empty ? Status::Error("Value is required") : Status::Ok();
}

Status ErrInterrupt() { return Status::Make(Status::Kind::kInterrupted, "interrupt"); }

bool IsInterrupt(const Status& status) { return status.Is(Status::Kind::kInterrupted); }

Status QuestionError(const Status& err, std::string_view message) {
  if (IsInterrupt(err)) return err;
  return Status::Errorf("{}, {}", message, err.message());
}

Prompter::Prompter(platform::Terminal& terminal) : terminal_(terminal) {}

Prompter::~Prompter() = default;

template <typename State, typename Question>
auto Prompter::ask(const Question& question)
    -> Result<std::decay_t<decltype(std::declval<State>().answer())>> {
  State state(question);
  Status st = run(terminal_, typeahead_, state);
  if (!st.ok()) return st;
  return state.answer();
}

Result<std::string> Prompter::Ask(const SelectQuestion& question) { return ask<SelectState>(question); }

Result<std::vector<std::string>> Prompter::Ask(const MultiSelectQuestion& question) {
  return ask<MultiSelectState>(question);
}

Result<std::string> Prompter::Ask(const InputQuestion& question) { return ask<InputState>(question); }

Result<bool> Prompter::Ask(const ConfirmQuestion& question) { return ask<ConfirmState>(question); }

}  // namespace gleaner::prompt
