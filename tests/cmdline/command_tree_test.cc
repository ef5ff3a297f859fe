/*
 * Drives a Command tree built by the Tree fixture through Execute and Resolve, with Capture
 * standing in for the output and error streams. The tests check which command runs, which values
 * the flags leave in the bound variables, and the exact text written. Each test builds a fresh
 * Tree and Capture, because flags write straight into Tree's fields and the hook and actions
 * record into them, so reusing one would carry values over. Tree::Run folds the Outcome into one
 * Result: a parse error wins, otherwise the action's exit code is returned, and that code is 5
 * from every recorder.
 */
#include "cmdline/command_tree.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/strings.h"

namespace gleaner::cmdline {
namespace {

// Captures what a command line writes to its output and error streams.
class Capture {
 public:
  // Both streams are anonymous temporary files, so the code under test writes to real FILE handles
  // that the test reads back afterwards; the destructor closes both.
  Capture() : out_(std::tmpfile()), err_(std::tmpfile()) {}
  ~Capture() {
    std::fclose(out_);
    std::fclose(err_);
  }
  std::FILE* out() { return out_; }
  std::FILE* err() { return err_; }
  std::string Out() { return read(out_); }
  std::string Err() { return read(err_); }

 private:
  // Flushes pending writes and rewinds before reading, so each call rereads the whole stream from
  // the start, wherever the last write left the position.
  static std::string read(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
  }
  std::FILE* out_;
  std::FILE* err_;
};

// A tree shaped like the tool's: a root with a persistent bool and text flag, and subcommands that
// share the alias "x".
struct Tree {
  bool debug = false;
  std::string prof;
  // Each bound variable starts at a distinct value, so a test can tell a flag that was set from
  // one left at its default; the usage test expects true, "dflt" and 7 to appear as defaults.
  bool flag = true;
  std::string text = "dflt";
  int32_t small = 0;
  int64_t big = 7;
  std::vector<std::string> list;
  // ran and ran_args hold the last action that ran, and hooked lists in order each command name
  // the persistent pre-run hook saw.
  std::string ran;
  std::vector<std::string> ran_args;
  std::vector<std::string> hooked;
  std::unique_ptr<Command> root;

  Tree() {
    root = std::make_unique<Command>("tool", "A tool.");
    root->SetVersion("1.2.3");
    // The trailing true makes the flag persistent, which is why -d is accepted after "first" and
    // appears under first's Global Flags.
    root->BoolFlag(&debug, "debug", 'd', "Enable debug", true);
    root->StringFlag(&prof, "prof", 0, "", true);
    // Hidden, so neither usage listing shows --prof, yet it still parses both before a subcommand
    // and in Resolve.
    root->MarkHidden("prof");
    // Runs for the chosen command before its action; returning a value ends the run with that
    // code, as for stop, while nullopt lets the action run.
    root->SetPersistentPreRun([this](Command& cmd, const std::vector<std::string>&) -> std::optional<int> {
      hooked.push_back(cmd.Name());
      if (cmd.Name() == "stop") return 0;
      return std::nullopt;
    });
    // first and second share the alias x, and the alias test expects x to pick first, the earlier
    // registered of the two.
    auto& first = root->AddCommand(std::make_unique<Command>("first", "First command"));
    first.SetAliases({"x", "f"}).SetExample("tool first -s 1");
    first.BoolFlag(&flag, "flag", 0, "A switch.");
    first.StringFlag(&text, "text", 't', "A text.");
    first.Int32Flag(&small, "small", 's', "A small number.");
    first.Int64Flag(&big, "big", 0, "A big number.");
    // The help text contains a newline, and the usage listing shows the second line indented under
    // the help column.
    first.StringListFlag(&list, "list", 'l', "A list.\nof things");
    first.SetAction(recorder("first"));
    root->AddCommand(std::make_unique<Command>("second", "Second command"))
        .SetAliases({"x"})
        .SetAction(recorder("second"));
    root->AddCommand(std::make_unique<Command>("stop", "Stopped by the hook")).SetAction(recorder("stop"));
  }

  // Every action records its name and positional arguments and returns 5, a code distinct from the
  // 0 of help and version, so a test can tell that an action ran.
  Command::Action recorder(std::string name) {
    return [this, name](Command&, const std::vector<std::string>& args) {
      ran = name;
      ran_args = args;
      return 5;
    };
  }

  // The exit code, or the parse error (the actions here never fail).
  Result<int> Run(std::vector<std::string> args, Capture& cap) {
    // A parse error is returned in place of the exit code; a Status converts straight into the
    // Result<int>.
    Outcome o = root->Execute(args, cap.out(), cap.err());
    if (!o.parse_error.ok()) return o.parse_error;
    return o.exit_code;
  }
};

// The hook must see only the chosen command, once; root flags may come before the subcommand in
// both the "--name value" and "--name=value" forms.
TEST(CommandTreeTest, NamesAndAliasesSelectTheFirstRegisteredCommand) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"first"}, "first"},
      {{"f"}, "first"},
      {{"x"}, "first"},
      {{"second"}, "second"},
      {{"-d", "second"}, "second"},
      {{"--prof", "cpu", "x"}, "first"},
      {{"--prof=cpu", "second"}, "second"},
  };
  // A fresh Tree for each case, because flag values and the run records are written into its
  // fields.
  for (const auto& c : cases) {
    Tree t;
    Capture cap;
    auto got = t.Run(c.args, cap);
    ASSERT_TRUE(got.ok()) << strings::Join(c.args, " ") << ": " << got.status().message();
    EXPECT_EQ(*got, 5);
    EXPECT_EQ(t.ran, c.want) << strings::Join(c.args, " ");
    EXPECT_EQ(t.hooked, std::vector<std::string>{c.want});
  }
}

// Traced values: -s0x10 glues the value to the shorthand and reads 0x as hex, giving 16; --big
// takes the dash-led -5 as its value; the list flag splits on commas with CSV quoting, so a,"b,c"
// gives a and b,c, the empty --list= adds nothing, and " d" keeps its space; after --, the word -s
// is positional.
TEST(CommandTreeTest, ParsesFlags) {
  Tree t;
  Capture cap;
  auto got = t.Run({"-d", "first", "pos1", "--flag=false", "-t", "a b", "-s0x10", "--big", "-5", "-l",
                    "a,\"b,c\"", "--list=", "-l", " d", "--", "-s"},
                   cap);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_TRUE(t.debug);
  EXPECT_FALSE(t.flag);
  EXPECT_EQ(t.text, "a b");
  EXPECT_EQ(t.small, 16);
  EXPECT_EQ(t.big, -5);
  EXPECT_EQ(t.list, (std::vector<std::string>{"a", "b,c", " d"}));
  EXPECT_EQ(t.ran_args, (std::vector<std::string>{"pos1", "-s"}));
  // Only flags set on this line are listed, including the root's debug, and the expected text is
  // sorted by name; ValueText quotes list items that contain a comma or a space.
  std::vector<std::string> changed;
  for (const Flag* f : t.root->Commands()[0]->ChangedFlags())
    changed.push_back(f->name + "=" + f->ValueText());
  EXPECT_EQ(strings::Join(changed, " "),
            "big=-5 debug=true flag=false list=[a,\"b,c\",\" d\"] small=16 text=a b");
}

// -ds 9 bundles shorthands, with the last one taking the next word; -d=false sets the bool
// explicitly; 010 reads as octal 8; a dash-led word after --small is taken as the value -7.
TEST(CommandTreeTest, ShortFlagForms) {
  struct Case {
    std::vector<std::string> args;
    int32_t small;
    bool debug;
  } cases[] = {
      {{"first", "-s", "9"}, 9, false},        {{"first", "-s9"}, 9, false},
      {{"first", "-s=9"}, 9, false},           {{"first", "-ds", "9"}, 9, true},
      {{"first", "-d=false"}, 0, false},       {{"first", "-s", "010"}, 8, false},
      {{"first", "--small", "-7"}, -7, false},
  };
  for (const auto& c : cases) {
    Tree t;
    Capture cap;
    ASSERT_TRUE(t.Run(c.args, cap).ok()) << strings::Join(c.args, " ");
    EXPECT_EQ(t.small, c.small) << strings::Join(c.args, " ");
    EXPECT_EQ(t.debug, c.debug) << strings::Join(c.args, " ");
  }
}

// A bad line writes nothing to the output and runs neither the hook nor an action; the error
// stream gets "Error: ", the message, and the usage of the command that was reached.
TEST(CommandTreeTest, FlagErrorsPrintTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"first", "--nope"}, "unknown flag: --nope"},
      {{"first", "-q"}, "unknown shorthand flag: 'q' in -q"},
      {{"first", "-dq"}, "unknown shorthand flag: 'q' in -q"},
      {{"first", "--text"}, "flag needs an argument: --text"},
      {{"first", "-s"}, "flag needs an argument: 's' in -s"},
      {{"first", "-s", "abc"},
       "invalid argument \"abc\" for \"-s, --small\" flag: parsing \"abc\": invalid syntax"},
      {{"first", "-s", "3000000000"},
       "invalid argument \"3000000000\" for \"-s, --small\" flag: parsing \"3000000000\": value out of "
       "range"},
      {{"first", "--flag=maybe"},
       "invalid argument \"maybe\" for \"--flag\" flag: parsing \"maybe\": invalid syntax"},
      {{"first", "-l", "a\"b"},
       "invalid argument \"a\"b\" for \"-l, --list\" flag: bare \" in non-quoted-field"},
      {{"first", "---x"}, "bad flag syntax: ---x"},
      {{"first", "--version"}, "unknown flag: --version"},  // the version flag is the root's alone
  };
  // -dq reports only the unknown q, 3000000000 is outside the int32 range of --small, a bare quote
  // inside an unquoted list field fails CSV parsing, and three leading dashes are rejected as bad
  // syntax.
  for (const auto& c : cases) {
    Tree t;
    Capture cap;
    auto got = t.Run(c.args, cap);
    ASSERT_FALSE(got.ok()) << strings::Join(c.args, " ");
    EXPECT_EQ(got.status().message(), c.message);
    // The usage compared is that of Commands()[0], which is first, since every case names first.
    EXPECT_EQ(cap.Err(),
              std::string("Error: ") + c.message + "\n" + t.root->Commands()[0]->UsageString() + "\n");
    EXPECT_EQ(cap.Out(), "");
    EXPECT_EQ(t.ran, "");
    EXPECT_TRUE(t.hooked.empty());
  }
}

// A name with nothing close to it gets only the help hint on the error stream; a name close to a
// registered one adds a suggestion to the message itself.
TEST(CommandTreeTest, UnknownCommandGivesTheHint) {
  Tree t;
  Capture cap;
  auto got = t.Run({"-d", "nothing"}, cap);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "unknown command \"nothing\" for \"tool\"");
  EXPECT_EQ(cap.Err(), "Error: unknown command \"nothing\" for \"tool\"\nRun 'tool --help' for usage.\n");
  Tree typo;
  Capture cap2;
  auto near = typo.Run({"secnd"}, cap2);
  ASSERT_FALSE(near.ok());
  EXPECT_EQ(near.status().message(),
            "unknown command \"secnd\" for \"tool\"\n\nDid you mean this?\n\tsecond\n");
}

// Help, version and a bare root, with or without root flags, print output and return 0 without
// calling the hook or any action; -v is the root's version shorthand.
TEST(CommandTreeTest, HelpVersionAndBareRootSkipTheHook) {
  struct Case {
    std::vector<std::string> args;
    const char* starts;
  } cases[] = {
      {{}, "A tool.\n\nUsage:\n  tool [command]\n"},
      {{"-d"}, "A tool.\n\nUsage:\n  tool [command]\n"},
      {{"--help"}, "A tool.\n\nUsage:\n  tool [command]\n"},
      {{"--version"}, "tool version 1.2.3\n"},
      {{"-v"}, "tool version 1.2.3\n"},
      {{"first", "-h"},
       "First command\n\nUsage:\n  tool first [flags]\n\nAliases:\n  first, x, f\n\nExamples:\ntool first -s "
       "1\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    Capture cap;
    auto got = t.Run(c.args, cap);
    ASSERT_TRUE(got.ok()) << strings::Join(c.args, " ");
    EXPECT_EQ(*got, 0);
    EXPECT_TRUE(strings::StartsWith(cap.Out(), c.starts)) << cap.Out();
    EXPECT_EQ(cap.Err(), "");
    EXPECT_TRUE(t.hooked.empty());
    EXPECT_EQ(t.ran, "");
  }
}

// The help command is a command of its own, so unlike the --help flag it passes through the hook;
// x resolves to first here as it does on a command line. An unknown topic still succeeds, printing
// a notice followed by a usage.
TEST(CommandTreeTest, HelpCommandRunsTheHook) {
  Tree t;
  Capture cap;
  auto got = t.Run({"help", "x"}, cap);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 0);
  EXPECT_EQ(t.hooked, std::vector<std::string>{"help"});
  EXPECT_TRUE(strings::StartsWith(cap.Out(), "First command\n\nUsage:\n  tool first [flags]\n")) << cap.Out();
  Tree unknown;
  Capture cap2;
  ASSERT_TRUE(unknown.Run({"help", "zzz"}, cap2).ok());
  EXPECT_TRUE(strings::StartsWith(cap2.Out(), "Unknown help topic [`zzz`]\nUsage:\n")) << cap2.Out();
}

// The hook returns 0 for stop, so the run ends with 0 and stop's action never runs.
TEST(CommandTreeTest, HookCanEndTheRun) {
  Tree t;
  Capture cap;
  auto got = t.Run({"stop"}, cap);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 0);
  EXPECT_EQ(t.ran, "");
}

// Flags are sorted by name, with help added, and the descriptions aligned in one column; types
// follow the flag kind; defaults appear for 7, true and "dflt" but not for 0 or an empty list, and
// strings are quoted. The root listing adds the help command and the version flag, and both
// listings leave out the hidden prof.
TEST(CommandTreeTest, UsageListsFlagsAlignedWithDefaultsAndHidesHiddenOnes) {
  Tree t;
  Capture cap;
  ASSERT_TRUE(t.Run({"first", "--help"}, cap).ok());
  EXPECT_EQ(cap.Out(),
            "First command\n\n"
            "Usage:\n  tool first [flags]\n\n"
            "Aliases:\n  first, x, f\n\n"
            "Examples:\ntool first -s 1\n\n"
            "Flags:\n"
            "      --big int        A big number. (default 7)\n"
            "      --flag           A switch. (default true)\n"
            "  -h, --help           help for first\n"
            "  -l, --list strings   A list.\n"
            "                       of things\n"
            "  -s, --small int32    A small number.\n"
            "  -t, --text string    A text. (default \"dflt\")\n\n"
            "Global Flags:\n"
            "  -d, --debug   Enable debug\n");
  Capture root_help;
  Tree t2;
  ASSERT_TRUE(t2.Run({}, root_help).ok());
  EXPECT_EQ(root_help.Out(),
            "A tool.\n\n"
            "Usage:\n  tool [command]\n\n"
            "Available Commands:\n"
            "  first       First command\n"
            "  help        Help about any command\n"
            "  second      Second command\n"
            "  stop        Stopped by the hook\n\n"
            "Flags:\n"
            "  -d, --debug     Enable debug\n"
            "  -h, --help      help for tool\n"
            "  -v, --version   version for tool\n\n"
            "Use \"tool [command] --help\" for more information about a command.\n");
}

// A failure of the action or the hook comes back apart from the command line's own errors, and
// Resolve tells the command and its flags without writing or running anything.
TEST(CommandTreeTest, FailuresOfTheCommandAndResolvingALine) {
  // A failing action comes back in exit_code with parse_error ok, while a bad flag fills
  // parse_error; each case stays apart from the other.
  Tree t;
  // Commands()[1] is second, counting in registration order.
  t.root->Commands()[1]->SetAction([](Command&, const std::vector<std::string>&) -> Result<int> {
    return Status::Error("could not do it");
  });
  Capture cap;
  Outcome failed = t.root->Execute({"second"}, cap.out(), cap.err());
  EXPECT_TRUE(failed.parse_error.ok());
  ASSERT_FALSE(failed.exit_code.ok());
  EXPECT_EQ(failed.exit_code.status().message(), "could not do it");
  Outcome bad = t.root->Execute({"second", "--nope"}, cap.out(), cap.err());
  EXPECT_FALSE(bad.parse_error.ok());

  // Resolve parses the flags into the bound variables, here prof and small, and returns the
  // command, but calls neither the hook nor an action; an unknown command or an unparsable value
  // makes it fail.
  Tree probe;
  Result<Command*> first = probe.root->Resolve({"--prof", "mem", "x", "-s", "3"});
  ASSERT_TRUE(first.ok()) << first.status().message();
  EXPECT_EQ((*first)->Name(), "first");
  EXPECT_EQ(probe.prof, "mem");
  EXPECT_EQ(probe.small, 3);
  EXPECT_TRUE(probe.ran.empty());
  EXPECT_TRUE(probe.hooked.empty());
  EXPECT_FALSE(probe.root->Resolve({"nothing"}).ok());
  EXPECT_FALSE(probe.root->Resolve({"first", "--small", "x"}).ok());
}

}  // namespace
}  // namespace gleaner::cmdline
