// Terminal questions: a single choice, a multiple choice with filtering, a line of text with a
// default, and a yes/no confirmation, each with a help text shown on "?" and validators whose
// refusal is shown before the question is asked again. Questions are drawn inline on the
// terminal, which is restored on every way out (answer, Ctrl-C, failure, fatal log record).
// Ctrl-C gives an error of kind kInterrupted. Without a terminal on standard input every
// question fails at once. Questions are asked from one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/status.h"
#include "platform/terminal.h"

namespace gleaner::prompt {

// An answer as validators see it: the chosen or typed text, the chosen texts, or yes/no.
using Answer = std::variant<std::string, std::vector<std::string>, bool>;
// Returns ok to accept the answer, or an error whose text is shown as the refusal.
using Validator = std::function<Status(const Answer&)>;

// Refuses an empty text and an empty selection with "Value is required"; accepts yes and no.
Status Required(const Answer& answer);

// A list of texts; the arrow keys move, typing filters (case-insensitive substring), Enter
// chooses. The answer is the chosen text (empty when the filter left nothing to choose).
struct SelectQuestion {
  std::string message;
  std::vector<std::string> options;
  std::string help;
  int page_size = 10;
  std::vector<Validator> validators;
};

// A list of texts; the arrow keys move, typing filters, space toggles the text under the
// cursor, right selects and left clears every text the filter shows, Enter confirms. The
// answer holds the selected texts in list order.
struct MultiSelectQuestion {
  std::string message;
  std::vector<std::string> options;
  std::string help;
  bool all_selected = false;  // every text selected at the start
  int page_size = 10;
  std::vector<Validator> validators;
};

// A line of text; an empty entry takes the default.
struct InputQuestion {
  std::string message;
  std::string default_value;
  std::string help;
  std::vector<Validator> validators;
};

// A yes/no question answered with y, yes, n or no (any case); an empty entry takes the default.
struct ConfirmQuestion {
  std::string message;
  bool default_value = false;
  std::string help;
  std::vector<Validator> validators;
};

// The error a question gives when the user presses Ctrl-C (kind kInterrupted, text "interrupt").
Status ErrInterrupt();
bool IsInterrupt(const Status& status);
// The failure of the question `message` names: `err` unchanged when it is the user's interrupt,
// otherwise "<message>, <err>" ("Can't read option Runtime, standard input is not a terminal").
Status QuestionError(const Status& err, std::string_view message);

struct Key;

// Asks questions on one terminal, one at a time. Keys typed after the Enter that answered a
// question are kept for the next one. Used by one thread; the terminal must outlive it.
class Prompter {
 public:
  explicit Prompter(platform::Terminal& terminal);
  ~Prompter();
  Prompter(const Prompter&) = delete;
  Prompter& operator=(const Prompter&) = delete;

  // Each returns the accepted answer, or an error: the interrupt, "standard input is not a
  // terminal", or a failure to read or write the terminal.
  Result<std::string> Ask(const SelectQuestion& question);
  Result<std::vector<std::string>> Ask(const MultiSelectQuestion& question);
  Result<std::string> Ask(const InputQuestion& question);
  Result<bool> Ask(const ConfirmQuestion& question);

 private:
  template <typename State, typename Question>
  auto ask(const Question& question) -> Result<std::decay_t<decltype(std::declval<State>().answer())>>;

  platform::Terminal& terminal_;
  std::vector<Key> typeahead_;
};

}  // namespace gleaner::prompt
