// The prompts as state machines fed with key events, without any terminal: each question kind
// keeps its cursor, filter, typed line, help and refusal state, says after every key whether
// the question is still open, answered or interrupted, and renders itself as a frame of lines
// for a screen of a given size. Pure and deterministic; not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "prompt/prompt.h"
#include "prompt/prompt_keys.h"

namespace gleaner::prompt {

enum class Step { kOpen, kAnswered, kInterrupted };

struct Screen {
  int columns = 80;
  int rows = 24;
  bool color = true;  // style escapes in the frame
};

// What a prompt draws: lines without newlines, and where the text cursor stands (hidden when
// cursor_line is -1). cursor_column counts visible columns.
struct Frame {
  std::vector<std::string> lines;
  int cursor_line = -1;
  int cursor_column = 0;
};

// Number of columns `text` takes (style escapes take none; a UTF-8 character takes one).
int VisibleWidth(std::string_view text);
// Removes style escapes (tests and width checks).
std::string StripStyle(std::string_view text);

// A line of text being typed, with a cursor; keys move through whole UTF-8 characters.
class LineEditor {
 public:
  // Applies an editing key; returns false when the key is not an editing key.
  bool Apply(const Key& key);
  void Clear();
  const std::string& text() const { return text_; }
  // Characters before the cursor.
  int cursor_column() const;

 private:
  std::string text_;
  size_t cursor_ = 0;  // byte offset at a character boundary
};

// Filtering, cursor and paging shared by both list prompts.
class ChoiceList {
 public:
  // Keeps a pointer to `options`, which must outlive the list.
  ChoiceList(const std::vector<std::string>* options, int page_size);
  ChoiceList(const ChoiceList&) = delete;
  ChoiceList& operator=(const ChoiceList&) = delete;
  // Applies a moving or filtering key; returns false when the key is neither.
  bool Apply(const Key& key);
  // Indices into the options that the filter lets through, in list order.
  const std::vector<size_t>& visible() const { return visible_; }
  // Position of the cursor in visible(); meaningless when visible() is empty.
  size_t cursor() const { return cursor_; }
  const std::string& filter() const { return filter_.text(); }
  // The first visible position shown when `rows` lines are available.
  size_t WindowStart(size_t rows) const;

 private:
  void refilter();
  void move(long delta, bool wrap);
  const std::vector<std::string>* options_;
  size_t page_size_;
  LineEditor filter_;
  std::vector<size_t> visible_;
  size_t cursor_ = 0;
  size_t top_ = 0;
};

class SelectState {
 public:
  explicit SelectState(SelectQuestion question);
  Step Feed(const Key& key);
  Frame Render(const Screen& screen) const;
  // The accepted answer once Feed returned kAnswered.
  const std::string& answer() const { return answer_; }
  // The last refusal shown (empty when none).
  const std::string& refusal() const { return refusal_; }
  bool help_shown() const { return help_shown_; }
  const ChoiceList& list() const { return list_; }

 private:
  SelectQuestion q_;
  ChoiceList list_;
  bool help_shown_ = false;
  std::string refusal_;
  std::string answer_;
  Step step_ = Step::kOpen;
};

class MultiSelectState {
 public:
  explicit MultiSelectState(MultiSelectQuestion question);
  Step Feed(const Key& key);
  Frame Render(const Screen& screen) const;
  const std::vector<std::string>& answer() const { return answer_; }
  const std::string& refusal() const { return refusal_; }
  bool help_shown() const { return help_shown_; }
  const ChoiceList& list() const { return list_; }
  bool selected(size_t option) const { return selected_[option]; }

 private:
  MultiSelectQuestion q_;
  ChoiceList list_;
  std::vector<bool> selected_;
  bool help_shown_ = false;
  std::string refusal_;
  std::vector<std::string> answer_;
  Step step_ = Step::kOpen;
};

class InputState {
 public:
  explicit InputState(InputQuestion question);
  Step Feed(const Key& key);
  Frame Render(const Screen& screen) const;
  const std::string& answer() const { return answer_; }
  const std::string& refusal() const { return refusal_; }
  bool help_shown() const { return help_shown_; }
  const std::string& line() const { return line_.text(); }

 private:
  InputQuestion q_;
  LineEditor line_;
  bool help_shown_ = false;
  std::string refusal_;
  std::string answer_;
  Step step_ = Step::kOpen;
};

class ConfirmState {
 public:
  explicit ConfirmState(ConfirmQuestion question);
  Step Feed(const Key& key);
  Frame Render(const Screen& screen) const;
  bool answer() const { return answer_; }
  const std::string& refusal() const { return refusal_; }
  bool help_shown() const { return help_shown_; }

 private:
  ConfirmQuestion q_;
  LineEditor line_;
  bool help_shown_ = false;
  std::string refusal_;
  bool answer_ = false;
  Step step_ = Step::kOpen;
};

}  // namespace gleaner::prompt
