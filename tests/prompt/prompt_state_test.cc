// The prompt logic driven by key sequences, without a terminal.
#include "prompt/prompt_state.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace gleaner::prompt {
namespace {

// Arrow keys as a terminal sends them in normal cursor mode: up, down, right, left.
constexpr char kUp[] = "\x1b[A";
constexpr char kDown[] = "\x1b[B";
constexpr char kRight[] = "\x1b[C";
constexpr char kLeft[] = "\x1b[D";
// In raw mode Enter arrives as a carriage return; Ctrl-C and Backspace arrive as their control
// bytes.
constexpr char kEnter[] = "\r";
constexpr char kCtrlC[] = "\x03";
constexpr char kBackspace[] = "\x7f";

// Feeds every key of `bytes` until the prompt closes; returns the last step.
template <typename State>
Step feed(State& state, const std::string& bytes) {
  // Empty input leaves the prompt open.
  Step step = Step::kOpen;
  for (const Key& key : DecodeKeys(bytes)) {
    step = state.Feed(key);
    // Keys after the one that closes the prompt are ignored, so a case's step is the first step
    // that is not open.
    if (step != Step::kOpen) break;
  }
  return step;
}

// Style codes are stripped so assertions compare visible text only.
std::vector<std::string> plainLines(const Frame& frame) {
  std::vector<std::string> out;
  for (const auto& line : frame.lines) out.push_back(StripStyle(line));
  return out;
}

// Validator for the numeric input cases: empty text passes because the loop never runs, which
// leaves emptiness to Required; std::get throws if the answer holds no string.
Status notNumber(const Answer& answer) {
  const auto& text = std::get<std::string>(answer);
  for (char c : text) {
    if (c < '0' || c > '9') return Status::Error("not number");
  }
  return Status::Ok();
}

// Each row is one byte string and every key it must decode to, in order; unknown escape sequences
// and control bytes other than the listed ones yield no key.
TEST(KeyDecoderTest, DecodesTerminalBytes) {
  struct Case {
    std::string bytes;
    std::vector<Key> keys;
  } cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D",
       {{KeyKind::kUp, ""}, {KeyKind::kDown, ""}, {KeyKind::kRight, ""}, {KeyKind::kLeft, ""}}},
      {"\x1bOA\x1bOB", {{KeyKind::kUp, ""}, {KeyKind::kDown, ""}}},  // application cursor mode
      {"\x1b[1;5A", {{KeyKind::kUp, ""}}},                           // with a modifier
      {"\x1b[5~\x1b[6~\x1b[3~\x1b[H\x1b[4~",
       {{KeyKind::kPageUp, ""},
        {KeyKind::kPageDown, ""},
        {KeyKind::kDelete, ""},
        {KeyKind::kHome, ""},
        {KeyKind::kEnd, ""}}},
      {"\x1b[200~x", {{KeyKind::kChar, "x"}}},  // unknown sequence dropped
      {"\r\n\r\n", {{KeyKind::kEnter, ""}, {KeyKind::kEnter, ""}}},
      {"\n", {{KeyKind::kEnter, ""}}},
      {"a \x7f\x08",
       {{KeyKind::kChar, "a"}, {KeyKind::kChar, " "}, {KeyKind::kBackspace, ""}, {KeyKind::kBackspace, ""}}},
      {"\x03\x04\x15\t",
       {{KeyKind::kInterrupt, ""},
        {KeyKind::kEndOfInput, ""},
        {KeyKind::kClearLine, ""},
        {KeyKind::kTab, ""}}},
      {"\x01\x02", {}},  // other control bytes dropped
      {"\xc3\xa9\xe2\x82\xac", {{KeyKind::kChar, "\xc3\xa9"}, {KeyKind::kChar, "\xe2\x82\xac"}}},  // é €
      {"\x1b", {{KeyKind::kEscape, ""}}},
  };
  for (const auto& c : cases) {
    // Escape bytes are spelled ESC in the failure message so the row stays readable.
    EXPECT_EQ(DecodeKeys(c.bytes), c.keys) << strings::ReplaceAll(c.bytes, "\x1b", "ESC");
  }
}

// A decoder holds an incomplete escape sequence or UTF-8 character until the next Feed call
// completes it, and emits nothing for it before then.
TEST(KeyDecoderTest, KeepsCutSequencesForTheNextRead) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.Feed("\x1b[").empty());
  EXPECT_EQ(decoder.Feed("Bx"), (std::vector<Key>{{KeyKind::kDown, ""}, {KeyKind::kChar, "x"}}));
  EXPECT_TRUE(decoder.Feed("\xe2\x82").empty());
  EXPECT_EQ(decoder.Feed("\xac"), (std::vector<Key>{{KeyKind::kChar, "\xe2\x82\xac"}}));
}

// An empty string or empty selection is refused, but a confirm answer of false counts as an
// answer.
TEST(RequiredTest, RefusesEmptyTextAndSelectionButNotNo) {
  EXPECT_EQ(Required(Answer(std::string())).message(), "Value is required");
  EXPECT_EQ(Required(Answer(std::vector<std::string>{})).message(), "Value is required");
  EXPECT_TRUE(Required(Answer(std::string("x"))).ok());
  EXPECT_TRUE(Required(Answer(std::vector<std::string>{"a"})).ok());
  EXPECT_TRUE(Required(Answer(false)).ok());
}

// Filter cases trace through these three: vorn matches every entry, bILL only the second, and no
// only the third, since it occurs in not but in neither Vorn Home line.
const std::vector<std::string> kRuntimes = {
    "0 | PID 11 - Vorn Home /opt/a", "1 | PID 22 - Vorn Home /opt/Billing", "Vorn Runtime is not running"};

// Each row builds a fresh question, so no state leaks between sequences; after a refused Enter the
// answer stays empty and the refusal holds the validator's message.
TEST(SelectStateTest, KeySequences) {
  struct Case {
    std::string name;
    std::string keys;
    Step step;
    std::string answer;
    std::string refusal;
  } cases[] = {
      {"enter takes the first", kEnter, Step::kAnswered, kRuntimes[0], ""},
      {"down moves", std::string(kDown) + kDown + kEnter, Step::kAnswered, kRuntimes[2], ""},
      {"down wraps to the top", std::string(kDown) + kDown + kDown + kEnter, Step::kAnswered, kRuntimes[0],
       ""},
      {"up wraps to the bottom", std::string(kUp) + kEnter, Step::kAnswered, kRuntimes[2], ""},
      {"typing filters without case", std::string("bILL") + kEnter, Step::kAnswered, kRuntimes[1], ""},
      {"filter then move", std::string("vorn") + kDown + kDown + kEnter, Step::kAnswered, kRuntimes[2], ""},
      {"backspace widens the filter", std::string("notx") + kBackspace + kBackspace + kEnter, Step::kAnswered,
       kRuntimes[2], ""},
      {"nothing left to choose is refused", std::string("zzz") + kEnter, Step::kOpen, "",
       "Value is required"},
      {"refused then answered", std::string("zzz") + kEnter + "\x15" + kEnter, Step::kAnswered, kRuntimes[0],
       ""},
      {"escape clears the filter", std::string("zzz\x1b") + kEnter, Step::kAnswered, kRuntimes[0], ""},
      {"ctrl-c interrupts", std::string(kDown) + kCtrlC, Step::kInterrupted, "", ""},
      {"question mark shows help, not filters", std::string("?") + kEnter, Step::kAnswered, kRuntimes[0], ""},
  };
  for (const auto& c : cases) {
    // A page of 10 rows holds all three choices, so these sequences never scroll.
    SelectState state(SelectQuestion{"Vorn Runtime?", kRuntimes, "Choose one.", 10, {Required}});
    EXPECT_EQ(feed(state, c.keys), c.step) << c.name;
    EXPECT_EQ(state.answer(), c.answer) << c.name;
    EXPECT_EQ(state.refusal(), c.refusal) << c.name;
  }
}

// Before help the title carries a help hint; after ? the hint is gone, each help line gets an i
// marker, and leading tabs are not drawn.
TEST(SelectStateTest, HelpIsShownOnQuestionMark) {
  SelectState state(SelectQuestion{"Vorn Runtime? [use arrows and enter to select]",
                                   kRuntimes,
                                   "Choose the runtime.\n\t\t\t\t\t\t\t\tUse arrows to move",
                                   10,
                                   {Required}});
  auto before = plainLines(state.Render(Screen{80, 24, false}));
  EXPECT_EQ(before[0], "? Vorn Runtime? [use arrows and enter to select] [? for help] ");
  EXPECT_EQ(before[1], "> 0 | PID 11 - Vorn Home /opt/a");
  EXPECT_EQ(before[2], "  1 | PID 22 - Vorn Home /opt/Billing");
  feed(state, "?");
  EXPECT_TRUE(state.help_shown());
  auto after = plainLines(state.Render(Screen{80, 24, false}));
  EXPECT_EQ(after[0], "? Vorn Runtime? [use arrows and enter to select] ");
  EXPECT_EQ(after[1], "  i Choose the runtime.");
  EXPECT_EQ(after[2], "  i Use arrows to move");  // the tab indentation is not drawn
  EXPECT_EQ(after[3], "> 0 | PID 11 - Vorn Home /opt/a");
}

// After a refused Enter the frame keeps the typed filter on the title line, the refusal below it
// and a note that nothing matches.
TEST(SelectStateTest, RenderShowsRefusalAndTheAnswerLine) {
  SelectState state(SelectQuestion{"Pick:", kRuntimes, "", 10, {Required}});
  feed(state, std::string("zzz") + kEnter);
  auto lines = plainLines(state.Render(Screen{80, 24, false}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "? Pick: zzz");
  EXPECT_EQ(lines[1], "  ! Invalid answer: Value is required");
  EXPECT_EQ(lines[2], "  no choice matches \"zzz\"");
  // Three backspaces empty the filter, down moves to the second runtime, and the answered frame
  // shrinks to one line showing the answer.
  feed(state, std::string(kBackspace) + kBackspace + kBackspace + kDown + kEnter);
  EXPECT_EQ(plainLines(state.Render(Screen{80, 24, false})),
            std::vector<std::string>{"? Pick: 1 | PID 22 - Vorn Home /opt/Billing"});

  // An interrupted question ends with ^C on its single line; no validators are involved.
  SelectState interrupted(SelectQuestion{"Pick:", kRuntimes, "", 10, {}});
  feed(interrupted, kCtrlC);
  EXPECT_EQ(plainLines(interrupted.Render(Screen{80, 24, false})), std::vector<std::string>{"? Pick: ^C"});
}

// With 30 items and a page of 5, seven downs put the cursor on item 07 in the bottom row, so the
// page shows items 03 to 07. Two ups reach item 05 inside the page and leave it in place; three
// more reach item 02, above the page's top, and the page then starts there.
TEST(SelectStateTest, PagesFollowTheCursorAndFitTheScreen) {
  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back(fmt::format("item {:02d}", i));
  SelectState state(SelectQuestion{"Pick:", many, "", 5, {}});
  std::string keys;
  for (int i = 0; i < 7; ++i) keys += kDown;
  feed(state, keys);
  auto lines = plainLines(state.Render(Screen{80, 24, false}));
  EXPECT_EQ(lines, (std::vector<std::string>{"? Pick: ", "  item 03", "  item 04", "  item 05", "  item 06",
                                             "> item 07"}));
  feed(state, std::string(kUp) + kUp);  // moving up inside the page does not scroll
  EXPECT_EQ(StripStyle(state.Render(Screen{80, 24, false}).lines[1]), "  item 03");
  feed(state, std::string(kUp) + kUp + kUp);  // past the top of the page scrolls up
  EXPECT_EQ(StripStyle(state.Render(Screen{80, 24, false}).lines[1]), "> item 02");

  // A short screen shows fewer lines than the page: the whole frame stays visible.
  MultiSelectState multi(MultiSelectQuestion{"Pick:", many, "", true, 21, {}});
  // An 8-row screen leaves room for 7 lines, the question and six choices, although the page
  // allows 21.
  EXPECT_EQ(multi.Render(Screen{80, 8, false}).lines.size(), 7u);
}

// A 200-character home is cut to 79 visible columns ending in an ellipsis, and escape and bell
// bytes are drawn as question marks, while the returned answer keeps the original bytes.
TEST(SelectStateTest, LongAndUnprintableChoicesStayOnOneLine) {
  std::string long_home(200, 'x');
  SelectState state(SelectQuestion{
      "Pick:", {"0 | PID 1 - Vorn Home /" + long_home, "evil \x1b]0;title\x07 home"}, "", 10, {}});
  auto lines = plainLines(state.Render(Screen{80, 24, false}));
  EXPECT_EQ(VisibleWidth(lines[1]), 79);
  EXPECT_TRUE(strings::EndsWith(lines[1], "xxx..."));
  EXPECT_EQ(lines[2], "  evil ?]0;title? home");
  feed(state, std::string(kDown) + kEnter);
  EXPECT_EQ(state.answer(), "evil \x1b]0;title\x07 home");  // the answer itself is untouched
}

// Five choices: DUMP matches the first two regardless of case, o matches apps, logs and os, and os
// matches only the last.
const std::vector<std::string> kOptions = {"heapdump | Heap dump", "threaddump | Thread dump",
                                           "apps | Applications", "logs | Log files",
                                           "os | Operating system"};

// Rows start with every choice selected or none. Space toggles the choice under the cursor, left
// deselects the visible choices, and right selects the visible ones. Choices hidden by a filter
// keep their marks, as the logs row shows.
TEST(MultiSelectStateTest, KeySequences) {
  struct Case {
    std::string name;
    bool all_selected;
    std::string keys;
    Step step;
    std::vector<std::string> answer;
    std::string refusal;
  } cases[] = {
      {"all selected at the start", true, kEnter, Step::kAnswered, kOptions, ""},
      {"space deselects under the cursor",
       true,
       std::string(" ") + kDown + kDown + " " + kEnter,
       Step::kAnswered,
       {kOptions[1], kOptions[3], kOptions[4]},
       ""},
      {"left clears, space picks",
       true,
       std::string(kLeft) + kDown + " " + kDown + kDown + " " + kEnter,
       Step::kAnswered,
       {kOptions[1], kOptions[3]},
       ""},
      {"typed filter with right selects the matches",
       false,
       std::string("DUMP") + kRight + kEnter,
       Step::kAnswered,
       {kOptions[0], kOptions[1]},
       ""},
      {"filter keeps hidden choices",
       true,
       std::string("logs") + kLeft + kEnter,
       Step::kAnswered,
       {kOptions[0], kOptions[1], kOptions[2], kOptions[4]},
       ""},
      {"space toggles within the filter",
       false,
       std::string("thread ") + kEnter,
       Step::kAnswered,
       {kOptions[1]},
       ""},
      {"empty selection refused", true, std::string(kLeft) + kEnter, Step::kOpen, {}, "Value is required"},
      {"refused then answered",
       false,
       std::string(kEnter) + "os " + kEnter,
       Step::kAnswered,
       {kOptions[4]},
       ""},
      {"ctrl-c interrupts", true, std::string(" ") + kCtrlC, Step::kInterrupted, {}, ""},
  };
  for (const auto& c : cases) {
    // The page of 21 exceeds the five choices; Required refuses an empty selection.
    MultiSelectState state(MultiSelectQuestion{"Choose:", kOptions, "help", c.all_selected, 21, {Required}});
    EXPECT_EQ(feed(state, c.keys), c.step) << c.name;
    EXPECT_EQ(state.answer(), c.answer) << c.name;
    EXPECT_EQ(state.refusal(), c.refusal) << c.name;
  }
}

TEST(MultiSelectStateTest, RendersMarksFilterAndSummary) {
  MultiSelectState state(
      MultiSelectQuestion{"Choose:", kOptions, "Pick some.\nUse the spacebar", true, 21, {Required}});
  // Space deselects heapdump, ? opens help, and o filters to the three matching choices, all still
  // marked.
  feed(state, std::string(" ") + "?" + "o");
  auto lines = plainLines(state.Render(Screen{80, 24, false}));
  EXPECT_EQ(lines, (std::vector<std::string>{"? Choose: o", "  i Pick some.", "  i Use the spacebar",
                                             "> [x] apps | Applications", "  [x] logs | Log files",
                                             "  [x] os | Operating system"}));
  // Escape clears the filter, and Enter answers with the four choices still selected, too long to
  // list on the title line.
  feed(state, "\x1b" + std::string(kEnter));
  // Chosen texts that do not fit on the question's line are counted instead.
  EXPECT_EQ(plainLines(state.Render(Screen{80, 24, false}))[0], "? Choose: 4 selected");
  MultiSelectState fits(MultiSelectQuestion{"Choose:", {"a", "b", "c"}, "", true, 21, {Required}});
  feed(fits, std::string(kDown) + " " + kEnter);
  // With a, b and c all selected, down and space deselect b, and the two left fit on the title
  // line as a list.
  EXPECT_EQ(plainLines(fits.Render(Screen{80, 24, false}))[0], "? Choose: a, c");
}

// At 40 columns help wraps at word boundaries, and continuation lines are indented past the i
// marker. A single 50-character word has no boundary and is broken after 35 characters, so that
// with its 4-character prefix the line stays under 40.
TEST(PromptRenderTest, HelpWrapsAtWordsWithinTheScreen) {
  InputState state(InputQuestion{
      "Path:", "", "Indicate the full path to the Vorn runtime home you want to use.\n\t\tx", {}});
  feed(state, "?");
  EXPECT_EQ(plainLines(state.Render(Screen{40, 24, false})),
            (std::vector<std::string>{"? Path: ", "  i Indicate the full path to the Vorn",
                                      "    runtime home you want to use.", "  i x"}));
  InputState word(InputQuestion{"Path:", "", std::string(50, 'w'), {}});
  feed(word, "?");
  auto lines = plainLines(word.Render(Screen{40, 24, false}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "  i " + std::string(35, 'w'));
  EXPECT_EQ(lines[2], "    " + std::string(15, 'w'));
}

// The editing row traces as follows: 1x3, then Left puts the cursor before 3 and Backspace removes
// x; 2 gives 123, End then 4 gives 1234, and Home then Delete removes the 1, leaving 234.
TEST(InputStateTest, KeySequences) {
  struct Case {
    std::string name;
    std::string default_value;
    std::string keys;
    Step step;
    std::string answer;
    std::string refusal;
  } cases[] = {
      {"empty takes the default", "7", kEnter, Step::kAnswered, "7", ""},
      {"typed text", "7", std::string("30") + kEnter, Step::kAnswered, "30", ""},
      {"not a number refused", "7", std::string("7d") + kEnter, Step::kOpen, "", "not number"},
      {"refused then zero", "7", std::string("7d") + kEnter + "0" + kEnter, Step::kAnswered, "0", ""},
      {"empty without default refused", "", kEnter, Step::kOpen, "", "Value is required"},
      {"editing keys", "",
       std::string("1x3") + kLeft + kBackspace + "2" + "\x1b[F" + "4" + "\x1b[H" + "\x1b[3~" + kEnter,
       Step::kAnswered, "234", ""},
      {"ctrl-u clears the line", "5", std::string("99\x15") + kEnter, Step::kAnswered, "5", ""},
      {"question mark on an empty line shows help", "1", std::string("?") + kEnter, Step::kAnswered, "1", ""},
      {"ctrl-c interrupts", "7", std::string("12") + kCtrlC, Step::kInterrupted, "", ""},
  };
  for (const auto& c : cases) {
    // Validators run in the listed order; an empty line with no default fails Required. After 7d
    // is refused, the answer 0 shows that typing starts again on an empty line.
    InputState state(InputQuestion{"Age (days):", c.default_value, "help", {Required, notNumber}});
    EXPECT_EQ(feed(state, c.keys), c.step) << c.name;
    EXPECT_EQ(state.answer(), c.answer) << c.name;
    EXPECT_EQ(state.refusal(), c.refusal) << c.name;
  }
}

// After /srv and Left the cursor sits before the v, so its column is the width of the line up to
// /sr; the default shows in parentheses before the typed text.
TEST(InputStateTest, RendersDefaultTypedTextAndCursor) {
  InputState state(InputQuestion{"Path:", "/opt/vorn", "The home.", {Required}});
  feed(state, std::string("/srv") + kLeft);
  Frame frame = state.Render(Screen{80, 24, false});
  EXPECT_EQ(StripStyle(frame.lines[0]), "? Path: [? for help] (/opt/vorn) /srv");
  EXPECT_EQ(frame.cursor_line, 0);
  EXPECT_EQ(frame.cursor_column, VisibleWidth("? Path: [? for help] (/opt/vorn) /sr"));
  InputState help(InputQuestion{"Path:", "", "The home.", {Required}});
  // A ? on an empty line opens help instead of being typed; once the line has text, a ? is
  // inserted like any other character.
  feed(help, "?");
  EXPECT_TRUE(help.help_shown());
  EXPECT_EQ(plainLines(help.Render(Screen{80, 24, false})),
            (std::vector<std::string>{"? Path: ", "  i The home."}));
  feed(help, "a?");  // a question mark inside a line is text
  EXPECT_EQ(help.line(), "a?");
}

TEST(ConfirmStateTest, KeySequences) {
  struct Case {
    std::string name;
    bool default_value;
    std::string keys;
    Step step;
    bool answer;
    std::string refusal;
  } cases[] = {
      {"empty takes default yes", true, kEnter, Step::kAnswered, true, ""},
      {"empty takes default no", false, kEnter, Step::kAnswered, false, ""},
      {"n declines", true, std::string("n") + kEnter, Step::kAnswered, false, ""},
      {"YES accepts", false, std::string("YES") + kEnter, Step::kAnswered, true, ""},
      {"other words refused", true, std::string("maybe") + kEnter, Step::kOpen, false, "answer y or n"},
      {"refused then no", true, std::string("maybe") + kEnter + "no" + kEnter, Step::kAnswered, false, ""},
      {"ctrl-c interrupts", true, kCtrlC, Step::kInterrupted, false, ""},
  };
  // Words are matched without case, so YES and no are answers, while maybe is refused with answer
  // y or n and leaves the answer false.
  for (const auto& c : cases) {
    ConfirmState state(ConfirmQuestion{"Compress:", c.default_value, "", {Required}});
    EXPECT_EQ(feed(state, c.keys), c.step) << c.name;
    EXPECT_EQ(state.answer(), c.answer) << c.name;
    EXPECT_EQ(state.refusal(), c.refusal) << c.name;
  }
  // With a default of true the title shows (Y/n) until answered.
  ConfirmState state(ConfirmQuestion{"Compress the final result in a zip file:", true, "", {Required}});
  EXPECT_EQ(StripStyle(state.Render(Screen{80, 24, false}).lines[0]),
            "? Compress the final result in a zip file: (Y/n) ");
  // Once answered, the title shows No in place of the hint.
  feed(state, std::string("n") + kEnter);
  EXPECT_EQ(StripStyle(state.Render(Screen{80, 24, false}).lines[0]),
            "? Compress the final result in a zip file: No");
}

}  // namespace
}  // namespace gleaner::prompt
