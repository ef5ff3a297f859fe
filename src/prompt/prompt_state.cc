/*
 * Holds the per-question state behind the prompts. Each state takes decoded keys through Feed,
 * which reports whether the question is open, answered or interrupted, and draws itself into a
 * Frame of lines through Render for a given Screen. Select and multi-select states keep a
 * ChoiceList that filters option indices by a case-insensitive substring and tracks a cursor and a
 * scroll top. Input and confirm states keep a LineEditor and share feedLine for Enter, Ctrl-C and
 * the help toggle. Validators run in order and stop at the first refusal, which stays drawn until
 * an answer is accepted. Once a state leaves kOpen, it ignores further keys and renders as one
 * closing line.
 */
#include "prompt/prompt_state.h"

#include <algorithm>

#include "base/strings.h"
#include "base/text_cleaner.h"

namespace gleaner::prompt {
namespace {

// SGR parameters that paint puts between ESC [ and m.
constexpr const char* kBold = "1";
constexpr const char* kCyan = "36";
constexpr const char* kGreen = "32";
constexpr const char* kRed = "31";
constexpr const char* kGrey = "90";

// UTF-8 continuation bytes have the form 10xxxxxx, so counting every other byte counts characters.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Leaves the text unstyled when color is off, and adds no escape codes around an empty text.
std::string paint(const Screen& screen, const char* code, std::string_view text) {
  if (!screen.color || text.empty()) return std::string(text);
  return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
}

// Text from outside (process command lines, folder names) may hold characters that a terminal
// would act on; each is shown as "?", one column as every character.
std::string displayable(std::string_view text) { return text::Clean(text, text::Policy::kTable); }

// The first `columns` characters of plain text.
std::string takeColumns(const std::string& plain, int columns) {
  // Counts lead bytes and stops at the lead byte of character columns+1, so the last kept
  // character keeps its continuation bytes; "héllo" with 2 columns gives "hé" (3 bytes).
  int cols = 0;
  size_t end = 0;
  for (; end < plain.size(); ++end) {
    if (!isContinuation(plain[end])) {
      if (cols == columns) break;
      ++cols;
    }
  }
  return plain.substr(0, end);
}

// Cuts plain text to `width` columns, ending in "..." when something was cut.
std::string fitWidth(const std::string& plain, int width) {
  // The width counts the three dots, so "  abcdefgh" at width 6 becomes "  a..." and at width 2
  // becomes "..", with no text kept.
  if (width <= 0 || VisibleWidth(plain) <= width) return plain;
  return takeColumns(plain, std::max(0, width - 3)) +
         std::string(static_cast<size_t>(std::min(3, width)), '.');
}

// Breaks plain text into lines of at most `width` columns at spaces; a word longer than a line is
// cut.
std::vector<std::string> wrapWords(const std::string& text, int width) {
  // Lines are never narrower than 10 columns, even on a tiny screen.
  width = std::max(width, 10);
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& word : strings::Split(text, " ")) {
    // Runs of spaces split into empty words, which are skipped, so repeated spaces collapse into
    // one.
    if (word.empty()) continue;
    std::string rest = word;
    // A word wider than a line is cut into full-width pieces, each on its own line; what is left
    // joins the line being built.
    while (VisibleWidth(rest) > width) {
      if (!line.empty()) lines.push_back(std::move(line));
      line.clear();
      std::string head = takeColumns(rest, width);
      lines.push_back(head);
      rest = rest.substr(head.size());
    }
    if (!line.empty() && VisibleWidth(line) + 1 + VisibleWidth(rest) > width) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += rest;
  }
  // An empty text still yields one empty line, so a caller always gets at least one line.
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

// Runs the validators in order and returns the first refusal; later validators are not called
// after a refusal.
Status validate(const std::vector<Validator>& validators, const Answer& answer) {
  for (const Validator& v : validators) {
    Status st = v(answer);
    if (!st.ok()) return st;
  }
  return Status::Ok();
}

// Runs the validators on `value`: accepted, it becomes *answer and the question is answered;
// refused, the refusal is kept for drawing and the question stays open.
template <typename T>
Step accept(const std::vector<Validator>& validators, T value, T* answer, std::string* refusal) {
  // Answer(value) is built from a copy, so value can still be moved into *answer when it is
  // accepted.
  Status st = validate(validators, Answer(value));
  if (!st.ok()) {
    *refusal = st.message();
    return Step::kOpen;
  }
  refusal->clear();
  *answer = std::move(value);
  return Step::kAnswered;
}

// The parts every prompt draws above its own body: the question line, the help and the
// last refusal.
struct Header {
  std::string message;
  // Must come already painted, because renderHeader appends it as it is.
  std::string tail;  // typed text, filter or default, already painted
  bool has_help = false;
  bool help_shown = false;
  std::string help;
  std::string refusal;
};

// Appends the question line and, below it, the help and the refusal; returns the width of the
// question line before `tail` (where a typed line starts).
int renderHeader(const Screen& screen, const Header& h, Frame* frame) {
  // plain_head mirrors the painted line without tail, so its width is where a typed line starts.
  std::string plain_head = "? " + displayable(h.message) + " ";
  std::string line = paint(screen, kGreen, "?") + " " + paint(screen, kBold, displayable(h.message)) + " ";
  // The hint shows only while the help exists and is hidden; showing the help removes it.
  if (h.has_help && !h.help_shown) {
    line += paint(screen, kGrey, "[? for help] ");
    plain_head += "[? for help] ";
  }
  frame->lines.push_back(line + h.tail);
  if (h.help_shown) {
    // Each help line is trimmed and wrapped at columns-5; the first piece gets the "  i " prefix
    // and later pieces get four spaces, so they line up.
    for (std::string_view help_line : strings::Lines(h.help)) {
      std::string prefix = "  i ";
      for (const std::string& piece :
           wrapWords(displayable(strings::TrimSpace(help_line)), screen.columns - 5)) {
        frame->lines.push_back(paint(screen, kCyan, prefix + piece));
        prefix = "    ";
      }
    }
  }
  if (!h.refusal.empty()) {
    frame->lines.push_back(paint(screen, kRed, "  ! Invalid answer: " + displayable(h.refusal)));
  }
  return VisibleWidth(plain_head);
}

// The single line a question leaves behind once it is answered or interrupted.
Frame renderClosed(const Screen& screen, const std::string& message, Step step, const std::string& answer) {
  Frame frame;
  std::string line = paint(screen, kGreen, "?") + " " + paint(screen, kBold, displayable(message)) + " ";
  // An interrupted question shows "^C" in place of an answer.
  if (step == Step::kInterrupted) {
    line += paint(screen, kGrey, "^C");
  } else {
    line += paint(screen, kCyan, displayable(answer));  // drawn once: it may wrap
  }
  frame.lines.push_back(line);
  return frame;
}

// Lines left for a list below the header lines already in `frame`; never less than one.
size_t listRows(const Screen& screen, const Frame& frame, int page_size) {
  long header_rows = 0;
  for (const std::string& line : frame.lines) {
    // A line wraps over ceil(width / columns) screen rows, at least one: 25 visible columns on a
    // 10-column screen gives (25+9)/10 = 3 rows.
    header_rows += std::max(1, (VisibleWidth(line) + screen.columns - 1) / std::max(screen.columns, 1));
  }
  // One row is kept free below the list. With 24 rows, 3 header rows and page_size 10, room is 20
  // and 10 rows are used; with 5 rows and the same header, room is 1.
  long room = static_cast<long>(screen.rows) - header_rows - 1;
  return static_cast<size_t>(std::max(1L, std::min(static_cast<long>(std::max(page_size, 1)), room)));
}

// Draws the visible choices around the cursor; `mark` gives the prefix of each option.
template <typename MarkFn>
void renderChoices(const Screen& screen, const ChoiceList& list, const std::vector<std::string>& options,
                   size_t rows, MarkFn mark, Frame* frame) {
  const auto& visible = list.visible();
  if (visible.empty()) {
    frame->lines.push_back(
        paint(screen, kGrey, "  no choice matches \"" + displayable(list.filter()) + "\""));
    return;
  }
  // rows can be smaller than the list's page size on a short screen, so the window start comes
  // from WindowStart and not from the top alone.
  size_t start = list.WindowStart(rows);
  size_t end = std::min(visible.size(), start + rows);
  for (size_t pos = start; pos < end; ++pos) {
    bool at_cursor = pos == list.cursor();
    std::string plain = (at_cursor ? "> " : "  ") + mark(visible[pos]) + displayable(options[visible[pos]]);
    // Lines are cut one column short of the screen width.
    plain = fitWidth(plain, screen.columns - 1);
    frame->lines.push_back(at_cursor ? paint(screen, kCyan, plain) : plain);
  }
}

// Shared key handling of the two line prompts. `accept` is called on Enter with the typed
// line and returns the refusal (ok to accept).
template <typename AcceptFn>
Step feedLine(const Key& key, bool has_help, LineEditor* line, bool* help_shown, std::string* refusal,
              AcceptFn accept) {
  switch (key.kind) {
    case KeyKind::kInterrupt:
      return Step::kInterrupted;
    case KeyKind::kEnter: {
      // On a refusal the typed line is cleared, so the user retypes from an empty line under the
      // refusal.
      Status st = accept(line->text());
      if (st.ok()) {
        refusal->clear();
        return Step::kAnswered;
      }
      *refusal = st.message();
      line->Clear();
      return Step::kOpen;
    }
    case KeyKind::kChar:
      // The help toggles only on an empty line, so "?" can still be typed inside an answer.
      if (key.text == "?" && has_help && line->text().empty()) {
        *help_shown = !*help_shown;
        return Step::kOpen;
      }
      break;
    default:
      break;
  }
  // Edit keys reach the LineEditor; keys it does not handle, such as Up, leave the line unchanged.
  line->Apply(key);
  return Step::kOpen;
}

}  // namespace

int VisibleWidth(std::string_view text) {
  int width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips a CSI sequence from ESC [ up to its final byte (0x40..0x7E), so "\x1b[36mab\x1b[0m"
    // measures 2.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
      continue;
    }
    if (!isContinuation(text[i])) ++width;
  }
  return width;
}

std::string StripStyle(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops the same CSI sequences VisibleWidth skips and keeps every other byte.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// LineEditor

bool LineEditor::Apply(const Key& key) {
  // cursor_ is a byte offset kept on a character boundary; prev walks back over continuation bytes
  // to the lead byte, and at 0 it stays at 0, so Backspace there erases nothing.
  auto prev = [&] {
    size_t p = cursor_;
    while (p > 0 && isContinuation(text_[--p])) {
    }
    return p;
  };
  auto next = [&] {
    // Steps past the lead byte, then past its continuation bytes, so Delete and Right act on one
    // whole character.
    size_t p = cursor_;
    if (p < text_.size()) ++p;
    while (p < text_.size() && isContinuation(text_[p])) ++p;
    return p;
  };
  switch (key.kind) {
    case KeyKind::kChar:
      text_.insert(cursor_, key.text);
      cursor_ += key.text.size();
      return true;
    case KeyKind::kBackspace: {
      size_t p = prev();
      text_.erase(p, cursor_ - p);
      cursor_ = p;
      return true;
    }
    case KeyKind::kDelete:
      text_.erase(cursor_, next() - cursor_);
      return true;
    case KeyKind::kLeft:
      cursor_ = prev();
      return true;
    case KeyKind::kRight:
      cursor_ = next();
      return true;
    case KeyKind::kHome:
      cursor_ = 0;
      return true;
    case KeyKind::kEnd:
      cursor_ = text_.size();
      return true;
    case KeyKind::kClearLine:
      Clear();
      return true;
    // Returns false for keys it does not handle, such as Up, Enter or Tab.
    default:
      return false;
  }
}

void LineEditor::Clear() {
  text_.clear();
  cursor_ = 0;
}

// Counts the columns before the cursor's byte offset, for placing the terminal cursor.
int LineEditor::cursor_column() const { return VisibleWidth(std::string_view(text_).substr(0, cursor_)); }

// ChoiceList

ChoiceList::ChoiceList(const std::vector<std::string>* options, int page_size)
    : options_(options), page_size_(static_cast<size_t>(std::max(page_size, 1))) {
  // Builds visible_ at once, so an unfiltered list shows every option from the start.
  refilter();
}

void ChoiceList::refilter() {
  visible_.clear();
  // visible_ holds option indices in list order. An empty filter is passed to ContainsFold for
  // every option.
  for (size_t i = 0; i < options_->size(); ++i) {
    if (strings::ContainsFold((*options_)[i], filter_.text())) visible_.push_back(i);
  }
  // Any change to the filter puts the cursor and the scroll top back on the first match.
  cursor_ = 0;
  top_ = 0;
}

void ChoiceList::move(long delta, bool wrap) {
  // With no match the cursor stays where it is and the scroll top does not move.
  if (visible_.empty()) return;
  long n = static_cast<long>(visible_.size());
  long pos = static_cast<long>(cursor_) + delta;
  if (wrap) {
    // Wrapping uses a positive modulo: with 5 matches and the cursor at 0, delta -1 gives ((-1 %
    // 5) + 5) % 5 = 4.
    pos = ((pos % n) + n) % n;
  } else {
    pos = std::clamp(pos, 0L, n - 1);
  }
  cursor_ = static_cast<size_t>(pos);
  // Keeps top_ so that the cursor stays within page_size_ rows from it.
  if (cursor_ < top_) top_ = cursor_;
  if (cursor_ >= top_ + page_size_) top_ = cursor_ - page_size_ + 1;
}

bool ChoiceList::Apply(const Key& key) {
  long page = static_cast<long>(page_size_);
  switch (key.kind) {
    case KeyKind::kUp:
      move(-1, true);
      return true;
    case KeyKind::kDown:
    case KeyKind::kTab:
      move(1, true);
      return true;
    case KeyKind::kPageUp:
      move(-page, false);
      return true;
    case KeyKind::kPageDown:
      move(page, false);
      return true;
    case KeyKind::kHome:
      // Home and End move by the whole length without wrapping, so the clamp lands on the first or
      // last match.
      move(-static_cast<long>(visible_.size()), false);
      return true;
    case KeyKind::kEnd:
      move(static_cast<long>(visible_.size()), false);
      return true;
    // Escape clears the filter instead of leaving the question.
    case KeyKind::kEscape:
      filter_.Clear();
      refilter();
      return true;
    case KeyKind::kChar:
    case KeyKind::kBackspace:
    case KeyKind::kClearLine:
      filter_.Apply(key);
      refilter();
      return true;
    // Left, Right and Enter are left to the caller; MultiSelectState uses Left and Right.
    default:
      return false;
  }
}

size_t ChoiceList::WindowStart(size_t rows) const {
  size_t start = top_;
  if (cursor_ < start) start = cursor_;
  // With top_ 0, cursor 7 and 5 rows, the start becomes 3, so the cursor is on the last visible
  // row.
  if (rows > 0 && cursor_ >= start + rows) start = cursor_ - rows + 1;
  return start;
}

// SelectState

SelectState::SelectState(SelectQuestion question)
    : q_(std::move(question)), list_(&q_.options, q_.page_size) {}

Step SelectState::Feed(const Key& key) {
  // After an answer or an interrupt, further keys change nothing.
  if (step_ != Step::kOpen) return step_;
  if (key.kind == KeyKind::kInterrupt) return step_ = Step::kInterrupted;
  // Without help text, "?" falls through to the filter as a typed character.
  if (key.kind == KeyKind::kChar && key.text == "?" && !q_.help.empty()) {
    help_shown_ = !help_shown_;
    return step_;
  }
  if (key.kind == KeyKind::kEnter) {
    // When the filter matches nothing, the chosen text is empty, and a validator such as Required
    // can refuse it.
    std::string chosen = list_.visible().empty() ? "" : q_.options[list_.visible()[list_.cursor()]];
    return step_ = accept(q_.validators, std::move(chosen), &answer_, &refusal_);
  }
  list_.Apply(key);
  return step_;
}

Frame SelectState::Render(const Screen& screen) const {
  if (step_ != Step::kOpen) return renderClosed(screen, q_.message, step_, answer_);
  Frame frame;
  Header h{q_.message,       paint(screen, kCyan, displayable(list_.filter())),
           !q_.help.empty(), help_shown_,
           q_.help,          refusal_};
  renderHeader(screen, h, &frame);
  size_t rows = listRows(screen, frame, q_.page_size);
  renderChoices(
      screen, list_, q_.options, rows, [](size_t) { return std::string(); }, &frame);
  return frame;
}

// MultiSelectState

MultiSelectState::MultiSelectState(MultiSelectQuestion question)
    : q_(std::move(question)),
      list_(&q_.options, q_.page_size),
      selected_(q_.options.size(), q_.all_selected) {}

// selected_ is indexed by option, not by visible position, so selections survive filter changes.
Step MultiSelectState::Feed(const Key& key) {
  if (step_ != Step::kOpen) return step_;
  const auto& visible = list_.visible();
  switch (key.kind) {
    case KeyKind::kInterrupt:
      return step_ = Step::kInterrupted;
    case KeyKind::kEnter: {
      // Gathers every selected option in list order, including those the filter hides.
      std::vector<std::string> chosen;
      for (size_t i = 0; i < q_.options.size(); ++i) {
        if (selected_[i]) chosen.push_back(q_.options[i]);
      }
      return step_ = accept(q_.validators, std::move(chosen), &answer_, &refusal_);
    }
    case KeyKind::kRight:
    case KeyKind::kLeft:
      // Right selects and Left clears only the options that match the filter.
      for (size_t i : visible) selected_[i] = key.kind == KeyKind::kRight;
      return step_;
    case KeyKind::kChar:
      // Space is handled before the filter sees keys, so it toggles and is never added to the
      // filter.
      if (key.text == " ") {
        if (!visible.empty()) selected_[visible[list_.cursor()]] = !selected_[visible[list_.cursor()]];
        return step_;
      }
      if (key.text == "?" && !q_.help.empty()) {
        help_shown_ = !help_shown_;
        return step_;
      }
      break;
    default:
      break;
  }
  list_.Apply(key);
  return step_;
}

Frame MultiSelectState::Render(const Screen& screen) const {
  if (step_ != Step::kOpen) {
    // The chosen texts when they fit on the rest of the line, otherwise their number.
    std::string summary = strings::Join(answer_, ", ");
    // room is what the screen width leaves after "? message " and one spare column; more than one
    // answer too wide for it becomes "3 selected", while a single answer is shown whole.
    int room = screen.columns - 1 - VisibleWidth("? " + q_.message + " ");
    if (answer_.size() > 1 && VisibleWidth(summary) > room)
      summary = fmt::format("{} selected", answer_.size());
    return renderClosed(screen, q_.message, step_, summary);
  }
  Frame frame;
  Header h{q_.message,       paint(screen, kCyan, displayable(list_.filter())),
           !q_.help.empty(), help_shown_,
           q_.help,          refusal_};
  renderHeader(screen, h, &frame);
  size_t rows = listRows(screen, frame, q_.page_size);
  renderChoices(
      screen, list_, q_.options, rows,
      [this](size_t i) { return std::string(selected_[i] ? "[x] " : "[ ] "); }, &frame);
  return frame;
}

// InputState

InputState::InputState(InputQuestion question) : q_(std::move(question)) {}

Step InputState::Feed(const Key& key) {
  if (step_ != Step::kOpen) return step_;
  step_ = feedLine(key, !q_.help.empty(), &line_, &help_shown_, &refusal_, [this](const std::string& typed) {
    // The default replaces an empty entry before validation, so validators see the value that
    // would be kept; answer_ changes only when it is accepted.
    std::string value = typed.empty() ? q_.default_value : typed;
    Status st = validate(q_.validators, Answer(value));
    if (st.ok()) answer_ = std::move(value);
    return st;
  });
  return step_;
}

Frame InputState::Render(const Screen& screen) const {
  if (step_ != Step::kOpen) return renderClosed(screen, q_.message, step_, answer_);
  Frame frame;
  // The default is shown in grey parentheses and is measured again below to place the cursor.
  std::string def = q_.default_value.empty() ? "" : "(" + displayable(q_.default_value) + ") ";
  Header h{q_.message,       paint(screen, kGrey, def) + displayable(line_.text()),
           !q_.help.empty(), help_shown_,
           q_.help,          refusal_};
  int head = renderHeader(screen, h, &frame);
  frame.cursor_line = 0;
  // For "Name" with no help and default "bob", "? Name " is 7 columns, "(bob) " is 6, so with two
  // typed characters the cursor column is 15.
  frame.cursor_column = head + VisibleWidth(def) + line_.cursor_column();
  return frame;
}

// ConfirmState

ConfirmState::ConfirmState(ConfirmQuestion question) : q_(std::move(question)) {}

Step ConfirmState::Feed(const Key& key) {
  if (step_ != Step::kOpen) return step_;
  step_ = feedLine(key, !q_.help.empty(), &line_, &help_shown_, &refusal_, [this](const std::string& typed) {
    // Trims and lowercases, so " YES " counts as yes; any other word is refused before the
    // validators run.
    std::string word = strings::ToLower(strings::TrimSpace(typed));
    bool value;
    if (word.empty()) {
      value = q_.default_value;
    } else if (word == "y" || word == "yes") {
      value = true;
    } else if (word == "n" || word == "no") {
      value = false;
    } else {
      return Status::Error("answer y or n");
    }
    Status st = validate(q_.validators, Answer(value));
    if (st.ok()) answer_ = value;
    return st;
  });
  return step_;
}

Frame ConfirmState::Render(const Screen& screen) const {
  if (step_ != Step::kOpen) return renderClosed(screen, q_.message, step_, answer_ ? "Yes" : "No");
  Frame frame;
  // The capital letter marks the answer that an empty entry takes.
  std::string choices = q_.default_value ? "(Y/n) " : "(y/N) ";
  Header h{q_.message,       paint(screen, kGrey, choices) + displayable(line_.text()),
           !q_.help.empty(), help_shown_,
           q_.help,          refusal_};
  int head = renderHeader(screen, h, &frame);
  frame.cursor_line = 0;
  frame.cursor_column = head + VisibleWidth(choices) + line_.cursor_column();
  return frame;
}

}  // namespace gleaner::prompt
