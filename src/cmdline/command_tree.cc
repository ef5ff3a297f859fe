/*
 * A command tree with typed flags that write straight into caller-owned variables. Execute first
 * adds a help child and default help and version flags across the tree. It then walks the non-flag
 * words down to the deepest matching child. That command's parseFlags sets its own flags and its
 * ancestors' persistent flags, and Execute finally prints help or the version, or runs the nearest
 * pre-run hook and the action. Each Flag records whether it was set. Help and usage texts are
 * built from the same flag lists, and Resolve does the walk and the parsing without printing or
 * running anything.
 */
#include "cmdline/command_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "base/exit_codes.h"
#include "base/strings.h"
#include "base/text_cleaner.h"

namespace gleaner::cmdline {
namespace {

// The name column of "Available Commands" is at least this wide, so short names still line up.
constexpr size_t kMinNamePadding = 11;

// The flag as named in Set errors: "-p, --port" with a shorthand, else "--port".
std::string flagLabel(const Flag& f) {
  return f.shorthand ? fmt::format("-{}, --{}", f.shorthand, f.name) : fmt::format("--{}", f.name);
}

// Reads one comma-separated line: fields may be double-quoted ("" inside stands for one quote);
// spaces are kept. An empty text gives no fields.
Result<std::vector<std::string>> readCsvLine(const std::string& text) {
  std::vector<std::string> fields;
  // Empty input gives zero fields, not one empty field, so setting a list flag to "" adds nothing.
  if (text.empty()) return fields;
  size_t i = 0;
  while (true) {
    std::string field;
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (true) {
        // The text ended inside quotes, so the closing quote is missing.
        if (i >= text.size()) return Status::Error("extraneous or missing \" in quoted-field");
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      // After a closing quote only a comma or the end may follow; `"a"b` is refused.
      if (i < text.size() && text[i] != ',') return Status::Error("extraneous or missing \" in quoted-field");
    } else {
      while (i < text.size() && text[i] != ',') {
        // A quote inside an unquoted field is refused.
        if (text[i] == '"') return Status::Error("bare \" in non-quoted-field");
        field += text[i++];
      }
    }
    fields.push_back(std::move(field));
    // Trace of `a,"b""c",`: "a" ends at the comma; the quoted field yields b"c; the trailing comma
    // then leaves an empty last field, giving three fields.
    if (i >= text.size()) return fields;
    ++i;  // the comma
  }
}

std::string writeCsvLine(const std::vector<std::string>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) {
    // A field is quoted when it holds a comma, a quote, CR or LF, or starts with a space or tab.
    // Inner quotes are doubled, and empty fields stay bare.
    bool quote = !f.empty() &&
                 (f.find_first_of(",\"\r\n") != std::string::npos || f.front() == ' ' || f.front() == '\t');
    out.push_back(quote ? "\"" + strings::ReplaceAll(f, "\"", "\"\"") + "\"" : f);
  }
  return strings::Join(out, ",");
}

// Integers as the Go tool family reads them: optional sign, then 0x/0o/0b or a leading 0 (octal).
template <typename T>
Result<T> parseInteger(const std::string& text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A prefix needs a digit after it. "0x" alone falls into the leading-0 octal case, which leaves
  // "x" and fails as invalid syntax.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2;
    s.remove_prefix(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    base = 8;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  auto syntax = Status::Errorf("parsing \"{}\": invalid syntax", text);
  // A second sign, as in "--5" or "0x-1", is invalid syntax.
  if (s.empty() || s.front() == '+' || s.front() == '-') return syntax;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // Trailing non-digits such as "12a" stop from_chars short of the end. On overflow from_chars
  // still consumes all the digits, so that case reaches the range check.
  if (end != s.data() + s.size()) return syntax;
  auto range = Status::Errorf("parsing \"{}\": value out of range", text);
  if (ec == std::errc::result_out_of_range) return range;
  // The negative limit is one larger: for int32, 2147483647 is the largest positive value and
  // 2147483648 the largest negative magnitude. For int64 the negative limit 2^63 still fits in
  // uint64.
  uint64_t limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return range;
  // Negating as -(m-1)-1 keeps m = 2^63 for int64 within int64: -(2^63-1)-1 is the minimum.
  if (negative) return static_cast<T>(-static_cast<int64_t>(magnitude - 1) - 1);
  return static_cast<T>(magnitude);
}

Result<bool> parseBool(const std::string& text) {
  // Only these spellings are accepted; "yes", "on" and " true" are invalid syntax.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return Status::Errorf("parsing \"{}\": invalid syntax", text);
}

// Levenshtein distance kept in one rolling row: diag holds the previous row's value at j-1 before
// row[j-1] is overwritten. For example, "hlep" against "help" is 2, as two substitutions.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

std::string trimTrailingSpace(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The flag table of a help text: "  -s, --name type   usage (default x)", usages aligned.
std::string flagUsages(const std::vector<const Flag*>& flags) {
  std::vector<std::pair<std::string, std::string>> rows;
  size_t width = 0;
  for (const Flag* f : flags) {
    // Hidden flags are left out of the table but are still found and parsed.
    if (f->hidden) continue;
    std::string left =
        f->shorthand ? fmt::format("  -{}, --{}", f->shorthand, f->name) : "      --" + f->name;
    switch (f->type) {
      case Flag::Type::kBool:
        break;
      case Flag::Type::kString:
        left += " string";
        break;
      case Flag::Type::kInt32:
        left += " int32";
        break;
      case Flag::Type::kInt64:
        left += " int";
        break;
      case Flag::Type::kStringList:
        left += " strings";
        break;
    }
    std::string usage = f->usage;
    // A default that reads as the type's zero ("", "false", "0", "[]") is not shown.
    bool zero = f->default_text.empty() || f->default_text == "false" || f->default_text == "0" ||
                f->default_text == "[]";
    if (!zero) {
      usage += f->type == Flag::Type::kString ? fmt::format(" (default \"{}\")", f->default_text)
                                              : fmt::format(" (default {})", f->default_text);
    }
    // The usages start three spaces past the longest left column. Later lines of a multi-line
    // usage are indented to the same column.
    width = std::max(width, left.size());
    rows.emplace_back(std::move(left), std::move(usage));
  }
  std::string out;
  for (auto& [left, usage] : rows) {
    out += left + std::string(width - left.size() + 3, ' ') +
           strings::ReplaceAll(usage, "\n", "\n" + std::string(width + 3, ' ')) + "\n";
  }
  return out;
}

}  // namespace

// The text of the target's current value, with lists shown as "[a,b]". addFlag stores it as
// default_text, so help shows the target's value at the time the flag was added.
std::string Flag::ValueText() const {
  switch (type) {
    case Type::kBool:
      return *static_cast<bool*>(target) ? "true" : "false";
    case Type::kString:
      return *static_cast<std::string*>(target);
    case Type::kInt32:
      return std::to_string(*static_cast<int32_t*>(target));
    case Type::kInt64:
      return std::to_string(*static_cast<int64_t*>(target));
    case Type::kStringList:
      return "[" + writeCsvLine(*static_cast<std::vector<std::string>*>(target)) + "]";
  }
  return "";
}

// Parses the value by the flag's type and writes it through target, which must point to a variable
// of that type. On a parse error the target and changed are left as they were, and the message
// reads like: invalid argument "x" for "-p, --port" flag: parsing "x": invalid syntax.
Status Flag::Set(const std::string& value) {
  auto invalid = [&](const Status& why) {
    return Status::Errorf("invalid argument \"{}\" for \"{}\" flag: {}", value, flagLabel(*this),
                          why.message());
  };
  switch (type) {
    case Type::kBool: {
      auto v = parseBool(value);
      if (!v.ok()) return invalid(v.status());
      *static_cast<bool*>(target) = *v;
      break;
    }
    case Type::kString:
      *static_cast<std::string*>(target) = value;
      break;
    case Type::kInt32: {
      auto v = parseInteger<int32_t>(value);
      if (!v.ok()) return invalid(v.status());
      *static_cast<int32_t*>(target) = *v;
      break;
    }
    case Type::kInt64: {
      auto v = parseInteger<int64_t>(value);
      if (!v.ok()) return invalid(v.status());
      *static_cast<int64_t*>(target) = *v;
      break;
    }
    case Type::kStringList: {
      auto v = readCsvLine(value);
      if (!v.ok()) return invalid(v.status());
      auto* list = static_cast<std::vector<std::string>*>(target);
      if (!changed) list->clear();  // the first value given replaces the default
      // Later values append: "--tag a,b --tag c" gives [a b c].
      list->insert(list->end(), v->begin(), v->end());
      break;
    }
  }
  // changed is set even when the value equals the default, and ChangedFlags reports it.
  changed = true;
  return Status::Ok();
}

// The tree owns its children. parent_ is the back link used by CommandPath, root, allFlags and the
// pre_run_ search.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Flag& Command::addFlag(Flag flag, bool persistent) {
  // default_text is taken from the target before the flag is stored.
  flag.default_text = flag.ValueText();
  auto& list = persistent ? persistent_flags_ : local_flags_;
  list.push_back(std::move(flag));
  return list.back();
}

Flag& Command::BoolFlag(bool* target, std::string name, char shorthand, std::string usage, bool persistent) {
  return addFlag({std::move(name), shorthand, std::move(usage), Flag::Type::kBool, target}, persistent);
}
Flag& Command::StringFlag(std::string* target, std::string name, char shorthand, std::string usage,
                          bool persistent) {
  return addFlag({std::move(name), shorthand, std::move(usage), Flag::Type::kString, target}, persistent);
}
Flag& Command::Int32Flag(int32_t* target, std::string name, char shorthand, std::string usage,
                         bool persistent) {
  return addFlag({std::move(name), shorthand, std::move(usage), Flag::Type::kInt32, target}, persistent);
}
Flag& Command::Int64Flag(int64_t* target, std::string name, char shorthand, std::string usage,
                         bool persistent) {
  return addFlag({std::move(name), shorthand, std::move(usage), Flag::Type::kInt64, target}, persistent);
}
Flag& Command::StringListFlag(std::vector<std::string>* target, std::string name, char shorthand,
                              std::string usage, bool persistent) {
  return addFlag({std::move(name), shorthand, std::move(usage), Flag::Type::kStringList, target}, persistent);
}

bool Command::MarkHidden(const std::string& name) {
  // Looked up through allFlags, so this can also hide an ancestor's persistent flag. It returns
  // false when no flag has the name.
  Flag* f = findFlagMutable(name);
  if (f == nullptr) return false;
  f->hidden = true;
  return true;
}

// The first word of use_, for example "help" from "help [command]", or all of use_ when it has no
// space.
std::string Command::Name() const { return use_.substr(0, use_.find(' ')); }

// The names from the root down, joined by spaces, as in "tool help".
std::string Command::CommandPath() const { return parent_ ? parent_->CommandPath() + " " + Name() : Name(); }

const Command& Command::root() const { return parent_ ? parent_->root() : *this; }

std::vector<Flag*> Command::allFlags() {
  // The order sets precedence: own local flags, then own persistent flags, then each ancestor's
  // persistent flags from nearest to root. Lookups return the first match, so a nearer flag
  // shadows a farther one with the same name.
  std::vector<Flag*> flags;
  for (auto& f : local_flags_) flags.push_back(&f);
  for (auto& f : persistent_flags_) flags.push_back(&f);
  for (Command* c = parent_; c != nullptr; c = c->parent_) {
    for (auto& f : c->persistent_flags_) flags.push_back(&f);
  }
  return flags;
}

Flag* Command::findFlagMutable(const std::string& name) {
  for (Flag* f : allFlags()) {
    if (f->name == name) return f;
  }
  return nullptr;
}

Flag* Command::findShorthandMutable(char c) {
  for (Flag* f : allFlags()) {
    if (f->shorthand == c) return f;
  }
  return nullptr;
}

const Flag* Command::findFlag(const std::string& name) const {
  // The const lookups reuse the mutable ones through const_cast, and change nothing.
  return const_cast<Command*>(this)->findFlagMutable(name);
}
const Flag* Command::findShorthand(char c) const {
  return const_cast<Command*>(this)->findShorthandMutable(c);
}

// The "Flags" section: the command's own local and persistent flags, sorted by name.
std::vector<const Flag*> Command::localFlags() const {
  std::vector<const Flag*> flags;
  for (const auto& f : local_flags_) flags.push_back(&f);
  for (const auto& f : persistent_flags_) flags.push_back(&f);
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return flags;
}

// The "Global Flags" section: the ancestors' persistent flags, sorted by name.
std::vector<const Flag*> Command::inheritedFlags() const {
  std::vector<const Flag*> flags;
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const auto& f : c->persistent_flags_) flags.push_back(&f);
  }
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return flags;
}

std::vector<const Flag*> Command::ChangedFlags() const {
  std::vector<const Flag*> changed;
  for (const Flag* f : const_cast<Command*>(this)->allFlags()) {
    // Flags the command line set, found on this command and its ancestors, with help and version
    // left out.
    if (f->changed && f->name != "help" && f->name != "version") changed.push_back(f);
  }
  std::sort(changed.begin(), changed.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return changed;
}

Command* Command::findChild(const std::string& name) const {
  // A child matches by name or alias, and the first child added wins.
  for (const auto& child : children_) {
    if (child->Name() == name ||
        std::find(child->aliases_.begin(), child->aliases_.end(), name) != child->aliases_.end()) {
      return child.get();
    }
  }
  return nullptr;
}

// A flag token that takes the next argument as its value: "--name" or "-x" without "=" naming a
// flag that is not boolean (unknown flags count as taking a value).
bool Command::takesValue(const std::string& token) const {
  // "--port=1" carries its own value, so the next argument is not skipped.
  if (token.find('=') != std::string::npos) return false;
  if (strings::StartsWith(token, "--")) {
    const Flag* f = findFlag(token.substr(2));
    // An unknown flag is assumed to take a value, so in "--foo profile" the word profile is not
    // taken as a subcommand.
    return f == nullptr || f->type != Flag::Type::kBool;
  }
  // Only a lone "-x" can take the next argument; a group such as "-dx" never does here.
  if (token.size() == 2 && token[0] == '-') {
    const Flag* f = findShorthand(token[1]);
    return f == nullptr || f->type != Flag::Type::kBool;
  }
  return false;
}

// Indices of the words that are neither flags nor flag values, up to "--". For example,
// ["--pid","12","profile"] gives {2} when pid is not boolean.
std::vector<size_t> Command::wordPositions(const std::vector<std::string>& args) const {
  std::vector<size_t> positions;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // Words after "--" are never subcommand names.
    if (s == "--") break;
    if (strings::StartsWith(s, "-")) {
      if (takesValue(s)) ++i;
      continue;
    }
    positions.push_back(i);
  }
  return positions;
}

std::vector<std::string> Command::stripFlags(const std::vector<std::string>& args) const {
  std::vector<std::string> words;
  for (size_t i : wordPositions(args)) {
    // Empty words are dropped, so "" never selects a child.
    if (!args[i].empty()) words.push_back(args[i]);
  }
  return words;
}

std::vector<std::string> Command::argsMinusFirst(const std::vector<std::string>& args,
                                                 const std::string& name) const {
  // Only the first non-flag occurrence of name is removed, and the flags stay in place for the
  // child to parse. For example, ["-v","profile","--pid","3"] becomes ["-v","--pid","3"] when -v
  // is boolean.
  for (size_t i : wordPositions(args)) {
    if (args[i] != name) continue;
    std::vector<std::string> rest = args;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    return rest;
  }
  return args;
}

std::pair<Command*, std::vector<std::string>> Command::find(const std::vector<std::string>& args) {
  // The walk descends one word at a time and stops at the first word that names no child. The args
  // are returned unchanged for that command.
  auto words = stripFlags(args);
  if (words.empty()) return {this, args};
  Command* next = findChild(words.front());
  if (next == nullptr) return {this, args};
  return next->find(argsMinusFirst(args, words.front()));
}

Result<std::vector<std::string>> Command::parseFlags(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // "-" and words that do not start with "-" are positional, kept in order.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s == "--") {
      // Everything after "--" is positional, flags included.
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (s[1] == '-') {
      std::string name = s.substr(2);
      // "---x", "--=v" and a bare "--" followed by "=" are bad syntax.
      if (name.empty() || name[0] == '-' || name[0] == '=') return Status::Errorf("bad flag syntax: {}", s);
      std::optional<std::string> value;
      // The split is at the first "=", so the value may be empty or contain "=".
      if (size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      Flag* f = findFlagMutable(name);
      if (f == nullptr) return Status::Errorf("unknown flag: --{}", name);
      if (!value) {
        // A boolean long flag without "=" is true and never takes the next argument: "--debug
        // false" sets true and leaves "false" positional.
        if (f->type == Flag::Type::kBool) {
          value = "true";
        } else if (i + 1 < args.size()) {
          // The next argument is taken as the value even when it starts with "-": "--path -x" sets
          // path to "-x".
          value = args[++i];
        } else {
          return Status::Errorf("flag needs an argument: {}", s);
        }
      }
      if (Status st = f->Set(*value); !st.ok()) return st;
      continue;
    }
    // One or more shorthands: "-d", "-dh", "-p9999", "-p=9999", "-p 9999".
    std::string shorts = s.substr(1);
    while (!shorts.empty()) {
      char c = shorts[0];
      Flag* f = findShorthandMutable(c);
      if (f == nullptr) return Status::Errorf("unknown shorthand flag: '{}' in -{}", c, shorts);
      std::string value;
      // Traces: "-p=9999" gives 9999. In "-dp9999" with -d boolean, d is set to true and the loop
      // goes on with "p9999", whose rest "9999" becomes p's value.
      if (shorts.size() > 2 && shorts[1] == '=') {
        value = shorts.substr(2);
        shorts.clear();
      } else if (f->type == Flag::Type::kBool) {
        value = "true";
        shorts.erase(0, 1);
      } else if (shorts.size() > 1) {
        value = shorts.substr(1);
        shorts.clear();
      } else if (i + 1 < args.size()) {
        value = args[++i];
        shorts.clear();
      } else {
        return Status::Errorf("flag needs an argument: '{}' in -{}", c, shorts);
      }
      if (Status st = f->Set(value); !st.ok()) return st;
    }
  }
  return positional;
}

// defaults_added_ makes each command add its defaults once, but the recursion still visits every
// child. Children added later therefore get their defaults on the next call.
void Command::addDefaultFlags() {
  if (!defaults_added_) {
    defaults_added_ = true;
    // findFlag also searches the ancestors' persistent flags, so a persistent "help" higher up
    // suppresses this one. The shorthand 'h' is given only when no reachable flag already uses it.
    if (findFlag("help") == nullptr) {
      BoolFlag(&help_requested_, "help", findShorthand('h') ? 0 : 'h', "help for " + Name());
    }
    if (!version_.empty() && findFlag("version") == nullptr) {
      BoolFlag(&version_requested_, "version", findShorthand('v') ? 0 : 'v', "version for " + Name());
    }
  }
  for (auto& child : children_) child->addDefaultFlags();
}

void Command::addHelpCommand() {
  // Only a command with children gets a help child, and a second call finds the existing "help"
  // and adds nothing.
  if (children_.empty() || findChild("help") != nullptr) return;
  auto help = std::make_unique<Command>("help [command]", "Help about any command");
  help->SetLong("Help provides help for any command in the application.\nSimply type " + Name() +
                " help [path to command] for full details.");
  Command* root = this;
  help->SetAction([root](Command&, const std::vector<std::string>& args) {
    std::FILE* out = root->out_;
    // The topic is resolved from the root, so "help profile" prints the profile command's help.
    // The output is root->out_ as read when the action runs.
    Command* topic = root->find(args).first;
    // The walk stayed at the root although words were given, so no topic matched.
    if (topic == root && !args.empty()) {
      std::vector<std::string> quoted;
      for (const auto& a : args) quoted.push_back("`" + text::Clean(a, text::Policy::kTerminal) + "`");
      std::fprintf(out, "Unknown help topic [%s]\n", strings::Join(quoted, " ").c_str());
      std::fprintf(out, "%s\n", root->UsageString().c_str());
    } else {
      std::fputs(topic->HelpString().c_str(), out);
    }
    std::fflush(out);
    return kExitOk;
  });
  AddCommand(std::move(help));
}

std::string Command::useLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use_ : use_;
  bool has_flags = !localFlags().empty() || !inheritedFlags().empty();
  // " [flags]" is added when this command or an ancestor has any flag, unless use_ already
  // mentions it.
  if (has_flags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string Command::UsageString() const {
  std::string out = "Usage:";
  if (runnable()) out += "\n  " + useLine();
  if (!children_.empty()) out += "\n  " + CommandPath() + " [command]";
  if (!aliases_.empty()) out += "\n\nAliases:\n  " + Name() + ", " + strings::Join(aliases_, ", ");
  if (!example_.empty()) out += "\n\nExamples:\n" + example_;
  if (!children_.empty()) {
    size_t pad = kMinNamePadding;
    // Names are padded to the column and followed by one space. For example, "profile" (7
    // characters) gets 4 pad spaces plus 1, so every description starts at the same column.
    for (const auto& c : children_) pad = std::max(pad, c->Name().size());
    std::vector<const Command*> sorted;
    for (const auto& c : children_) sorted.push_back(c.get());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    out += "\n\nAvailable Commands:";
    for (const Command* c : sorted)
      out += "\n  " + c->Name() + std::string(pad - c->Name().size(), ' ') + " " + c->short_;
  }
  std::string local = flagUsages(localFlags());
  // The table's trailing newline is trimmed, so sections are joined by exactly one blank line.
  if (!local.empty()) out += "\n\nFlags:\n" + trimTrailingSpace(local);
  std::string inherited = flagUsages(inheritedFlags());
  if (!inherited.empty()) out += "\n\nGlobal Flags:\n" + trimTrailingSpace(inherited);
  if (!children_.empty())
    out += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  return out + "\n";
}

std::string Command::HelpString() const {
  // long_ is used when it is set, else short_. The usage part is added only when the command is
  // runnable or has children.
  std::string text = trimTrailingSpace(long_.empty() ? short_ : long_);
  std::string out = text.empty() ? "" : text + "\n\n";
  if (runnable() || !children_.empty()) out += UsageString();
  return out;
}

std::string Command::suggestionsFor(const std::string& typed) const {
  std::string out;
  for (const auto& c : children_) {
    // A child is suggested when it is within two edits of the typed word, as "prfile" is one edit
    // from "profile", or when its name starts with the lowercased word.
    if (editDistance(typed, c->Name()) <= 2 || strings::StartsWith(c->Name(), strings::ToLower(typed))) {
      out += "\t" + c->Name() + "\n";
    }
  }
  return out.empty() ? "" : "\n\nDid you mean this?\n" + out;
}

Outcome Command::Execute(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  // out_ is set first, because the help command's action prints to it.
  out_ = out;
  // The help child is added before the default flags, so the recursion in addDefaultFlags also
  // gives it --help.
  addHelpCommand();
  addDefaultFlags();
  auto [cmd, rest] = find(args);
  // A leftover word is an unknown command only when the walk stayed at this command. A deeper
  // command gets such words as positional arguments.
  if (cmd == this && !children_.empty()) {
    auto words = stripFlags(rest);
    if (!words.empty()) {
      Status st = Status::Errorf("unknown command \"{}\" for \"{}\"{}", words.front(), CommandPath(),
                                 suggestionsFor(words.front()));
      std::fprintf(err, "Error: %s\nRun '%s --help' for usage.\n",
                   text::Clean(st.message(), text::Policy::kTerminal).c_str(), CommandPath().c_str());
      std::fflush(err);
      return Outcome{.parse_error = st};
    }
  }
  auto positional = cmd->parseFlags(rest);
  if (!positional.ok()) {
    std::fprintf(err, "Error: %s\n%s\n",
                 text::Clean(positional.status().message(), text::Policy::kTerminal).c_str(),
                 cmd->UsageString().c_str());
    std::fflush(err);
    return Outcome{.parse_error = positional.status()};
  }
  // Help wins over version when both are given.
  if (cmd->version_requested_ && !cmd->help_requested_) {
    std::fprintf(out, "%s version %s\n", cmd->Name().c_str(), cmd->version_.c_str());
    std::fflush(out);
    return Outcome{};
  }
  // A command that is not runnable prints its help and succeeds.
  if (cmd->help_requested_ || !cmd->runnable()) {
    std::fputs(cmd->HelpString().c_str(), out);
    std::fflush(out);
    return Outcome{};
  }
  // Only the nearest pre_run_ on the path from cmd to the root runs. A value it returns becomes
  // the exit code, and the action is not run.
  for (const Command* c = cmd; c != nullptr; c = c->parent_) {
    if (c->pre_run_) {
      if (auto stop = c->pre_run_(*cmd, *positional)) return Outcome{.exit_code = std::move(*stop)};
      break;
    }
  }
  return Outcome{.exit_code = cmd->action_(*cmd, *positional)};
}

// The same setup, walk and flag parsing as Execute, so the flag targets are set. It prints nothing
// and runs no hook or action, and its unknown-command error carries no suggestions.
Result<Command*> Command::Resolve(const std::vector<std::string>& args) {
  addHelpCommand();
  addDefaultFlags();
  auto [cmd, rest] = find(args);
  if (cmd == this && !children_.empty()) {
    auto words = stripFlags(rest);
    if (!words.empty())
      return Status::Errorf("unknown command \"{}\" for \"{}\"", words.front(), CommandPath());
  }
  auto positional = cmd->parseFlags(rest);
  if (!positional.ok()) return positional.status();
  return cmd;
}

}  // namespace gleaner::cmdline
