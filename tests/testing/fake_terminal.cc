/*
 * Plays back scripted chunks as terminal input and records what is written in a FakeTerminalLog
 * shared with the test. Write succeeds only between Open and Close. Read reports a closed terminal
 * once the chunks run out.
 */
#include "testing/fake_terminal.h"

#include <cstdio>

namespace gleaner::testing {

FakeTerminal::FakeTerminal(std::vector<std::string> chunks, FakeTerminalLog* log, platform::TerminalSize size)
    : chunks_(std::move(chunks)), log_(log), size_(size) {}

void FakeTerminal::OnChunk(size_t index, std::function<void()> action) {
  action_index_ = index;
  action_ = std::move(action);
}

Status FakeTerminal::Open() {
  if (!open_error_.empty()) return Status::Error(open_error_);
  ++log_->opens;
  log_->is_open = true;
  return Status::Ok();
}

Result<platform::TerminalInput> FakeTerminal::Read() {
  // The action runs before chunk `index` is read. That includes index equal to the chunk count,
  // just before Read reports the close.
  if (next_ == action_index_ && action_) action_();
  if (next_ >= chunks_.size()) return Status::Error("the terminal was closed");
  platform::TerminalInput input;
  const std::string& chunk = chunks_[next_++];
  if (chunk.rfind("<resize", 0) == 0) {
    input.resized = true;
    int columns = 0, rows = 0;
    // A bare "<resize>" fails this format and keeps the current size.
    if (std::sscanf(chunk.c_str(), "<resize %dx%d>", &columns, &rows) == 2) size_ = {columns, rows};
  } else {
    input.bytes = chunk;
  }
  return input;
}

Status FakeTerminal::Write(std::string_view text) {
  if (!log_->is_open) return Status::Error("write to a closed terminal");
  log_->output.append(text);
  return Status::Ok();
}

void FakeTerminal::Close() {
  if (!log_->is_open) return;
  log_->is_open = false;
  ++log_->closes;
}

}  // namespace gleaner::testing
