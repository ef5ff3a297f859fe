// A small command tree: commands with a use name, aliases, help texts, local and persistent flags
// (bool, text, 32/64-bit integer and comma-separated text lists), generated help and usage, a
// version flag on the root, a "help" subcommand, a persistent pre-run hook, and parse errors
// reported as an "Error:" line with a hint or the usage. A name given on the command line selects
// the first registered subcommand bearing it (names may be shared as aliases). Not thread-safe:
// built and executed once on the main thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"

namespace gleaner::cmdline {

struct Flag {
  enum class Type { kBool, kString, kInt32, kInt64, kStringList };
  std::string name;
  char shorthand = 0;  // 0: none
  std::string usage;
  Type type = Type::kBool;
  void* target = nullptr;    // bool*, std::string*, int32_t*, int64_t*, std::vector<std::string>*
  std::string default_text;  // the value at definition, as ValueText() prints it
  bool hidden = false;
  bool changed = false;  // set on the command line

  // The current value as text: "true", "42", "text", "[a,b]".
  std::string ValueText() const;
  // Sets from a command-line value; lists read it as one comma-separated line and append.
  // Error: "invalid argument "<value>" for "<-s, --name>" flag: <reason>".
  Status Set(const std::string& value);
};

// What Execute gave.
struct Outcome {
  // Not ok when the command line did not parse (already reported); then nothing ran.
  Status parse_error;
  // Otherwise the exit code of the help, the version, the pre-run hook or the action, or the
  // failure that the hook or the action returned.
  Result<int> exit_code = 0;
};

class Command {
 public:
  // Returns the exit code of the process, or the failure the command ended with.
  using Action = std::function<Result<int>(Command& cmd, const std::vector<std::string>& args)>;
  // Runs before the action of the selected command (the root's hook serves every command). A
  // value (an exit code or a failure) ends the command line without running the action.
  using PreRun =
      std::function<std::optional<Result<int>>(Command& cmd, const std::vector<std::string>& args)>;

  Command(std::string use, std::string short_text) : use_(std::move(use)), short_(std::move(short_text)) {}

  Command& SetLong(std::string text) {
    long_ = std::move(text);
    return *this;
  }
  Command& SetExample(std::string text) {
    example_ = std::move(text);
    return *this;
  }
  Command& SetAliases(std::vector<std::string> aliases) {
    aliases_ = std::move(aliases);
    return *this;
  }
  Command& SetVersion(std::string version) {
    version_ = std::move(version);
    return *this;
  }
  Command& SetAction(Action action) {
    action_ = std::move(action);
    return *this;
  }
  Command& SetPersistentPreRun(PreRun hook) {
    pre_run_ = std::move(hook);
    return *this;
  }
  // Adds a subcommand after those already added and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);

  // Flags of this command only, or (persistent) of this command and every command below it.
  Flag& BoolFlag(bool* target, std::string name, char shorthand, std::string usage, bool persistent = false);
  Flag& StringFlag(std::string* target, std::string name, char shorthand, std::string usage,
                   bool persistent = false);
  Flag& Int32Flag(int32_t* target, std::string name, char shorthand, std::string usage,
                  bool persistent = false);
  Flag& Int64Flag(int64_t* target, std::string name, char shorthand, std::string usage,
                  bool persistent = false);
  Flag& StringListFlag(std::vector<std::string>* target, std::string name, char shorthand, std::string usage,
                       bool persistent = false);
  // Hides a flag from help; false when there is no such flag.
  bool MarkHidden(const std::string& name);

  std::string Name() const;  // first word of the use text
  const std::string& Short() const { return short_; }
  const std::string& Long() const { return long_; }
  Command* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  // Names of the root down to this command, separated by spaces ("gleaner pids").
  std::string CommandPath() const;
  // The flags given on the command line for this command (its own and inherited), sorted by name.
  std::vector<const Flag*> ChangedFlags() const;

  std::string UsageString() const;
  std::string HelpString() const;

  // Runs the command line `args` (without the program name) against this root: finds the
  // subcommand, parses its flags, then prints help or the version, or runs the pre-run hook and
  // the action. Help and version go to `out`. A command line that does not parse gives its
  // parse_error after "Error: <message>" and the hint "Run '<path> --help' for usage." (unknown
  // command) or the usage (flag errors) were written to `err`.
  Outcome Execute(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

  // Finds the subcommand of `args` and parses its flags into their targets, writing and running
  // nothing; the error of a command line that does not parse. For a look at a command line before
  // it runs: parse it on a tree of its own, since list flags add to their targets.
  Result<Command*> Resolve(const std::vector<std::string>& args);

 private:
  Flag& addFlag(Flag flag, bool persistent);
  Command* findChild(const std::string& name) const;
  const Flag* findFlag(const std::string& name) const;  // own and inherited
  const Flag* findShorthand(char c) const;
  Flag* findFlagMutable(const std::string& name);
  Flag* findShorthandMutable(char c);
  std::vector<Flag*> allFlags();  // own local, own persistent, then inherited
  std::vector<const Flag*> localFlags() const;
  std::vector<const Flag*> inheritedFlags() const;
  bool takesValue(const std::string& token) const;
  // Positions of the words that are neither flags nor flag values, up to "--".
  std::vector<size_t> wordPositions(const std::vector<std::string>& args) const;
  std::vector<std::string> stripFlags(const std::vector<std::string>& args) const;
  std::vector<std::string> argsMinusFirst(const std::vector<std::string>& args,
                                          const std::string& name) const;
  std::pair<Command*, std::vector<std::string>> find(const std::vector<std::string>& args);
  Result<std::vector<std::string>> parseFlags(const std::vector<std::string>& args);
  void addDefaultFlags();
  void addHelpCommand();
  bool runnable() const { return static_cast<bool>(action_); }
  std::string useLine() const;
  std::string suggestionsFor(const std::string& typed) const;
  const Command& root() const;

  std::string use_, short_, long_, example_, version_;
  std::vector<std::string> aliases_;
  Action action_;
  PreRun pre_run_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::deque<Flag> local_flags_;  // deques keep flag references stable
  std::deque<Flag> persistent_flags_;
  bool help_requested_ = false;
  bool version_requested_ = false;
  bool defaults_added_ = false;
  std::FILE* out_ = stdout;  // where the help command writes
};

}  // namespace gleaner::cmdline
