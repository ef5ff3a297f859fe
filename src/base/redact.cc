#include "base/redact.h"

#include <cctype>

#include "base/strings.h"

namespace gleaner::redact {
namespace {

// Found in a name with its separators dropped and lower-cased ("api.key" reads "apikey").
constexpr std::string_view kSecretParts[] = {
    "password", "passwd", "passphrase", "secret", "token", "credential", "apikey", "accesskey", "privatekey",
};

// The shell's current and previous working folders: paths, never secrets.
constexpr std::string_view kWorkingFolderNames[] = {"PWD", "OLDPWD"};

bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool isLower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }
bool isUpper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Characters a property, variable or option name is made of.
bool isNameChar(char c) { return isAlnum(c) || c == '.' || c == '_' || c == '-'; }

// The name proper: without white space around it, an escape before the "=" that followed it,
// and an option's "-D" or leading dashes.
std::string_view bareName(std::string_view name) {
  name = strings::TrimSpace(name);
  if (!name.empty() && name.back() == '\\') name.remove_suffix(1);
  if (name.starts_with("-D")) return name.substr(2);
  while (!name.empty() && name.front() == '-') name.remove_prefix(1);
  return name;
}

// A new word starts at a change from lower case to upper case, and between letters and digits.
bool wordBreak(char prev, char c) { return (isLower(prev) && isUpper(c)) || (isDigit(prev) != isDigit(c)); }

// "pwd" or "pass" as a word anywhere, or a last word ending in "pass" (storepass, DBPASS).
bool hasSecretWord(std::string_view name) {
  std::string word;
  char prev = 0;
  for (char c : name) {
    if (!isAlnum(c) || (prev != 0 && isAlnum(prev) && wordBreak(prev, c))) {
      if (word == "pwd" || word == "pass") return true;
      word.clear();
    }
    if (isAlnum(c)) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    prev = c;
  }
  return word == "pwd" || word.ends_with("pass");
}

bool hasSecretPart(std::string_view name) {
  std::string compact;
  for (char c : name) {
    if (isAlnum(c)) compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (auto part : kSecretParts) {
    if (compact.find(part) != std::string::npos) return true;
  }
  return false;
}

// Where the authority of a URL whose "//" ends just before `start` ends: at the path, query or
// fragment, or at white space or a quote.
size_t authorityEnd(std::string_view text, size_t start) {
  size_t end = start;
  while (end < text.size() && !isSpace(text[end]) &&
         std::string_view("/?#\"'<>").find(text[end]) == std::string_view::npos) {
    ++end;
  }
  return end;
}

// Hides the password of every "scheme://user:password@host" (the text between the first ":" of
// the user part and the last "@" of the authority).
std::string hideUrlPasswords(std::string_view text) {
  std::string out;
  size_t copied = 0;
  size_t search = 0;
  while (true) {
    size_t sep = text.find("://", search);
    if (sep == std::string_view::npos) break;
    size_t start = sep + 3;
    size_t end = authorityEnd(text, start);
    search = end > start ? end : start;
    std::string_view authority = text.substr(start, end - start);
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    size_t colon = authority.find(':');
    if (colon == std::string_view::npos || colon > at) continue;
    out.append(text.substr(copied, start + colon + 1 - copied));
    out.append(kMask);
    copied = start + at;
  }
  out.append(text.substr(copied));
  return out;
}

// Where the value of a pair starting at `start` ends (see Text).
size_t valueEnd(std::string_view text, size_t start, bool option) {
  size_t end = start;
  while (end < text.size()) {
    char c = text[end];
    if (c == '\n' || c == '\r') break;
    if (option ? (c == ' ' && end + 1 < text.size() && text[end + 1] == '-')
               : (isSpace(c) || c == '&' || c == ';' || c == '"' || c == '\'')) {
      break;
    }
    ++end;
  }
  return end;
}

// Hides the value of every "name=value" pair of the text whose name is secret.
std::string hidePairValues(std::string_view text) {
  std::string out;
  size_t copied = 0;
  size_t eq = 0;
  while ((eq = text.find('=', eq)) != std::string_view::npos) {
    size_t name_end = eq > 0 && text[eq - 1] == '\\' ? eq - 1 : eq;
    size_t name_start = name_end;
    while (name_start > copied && isNameChar(text[name_start - 1])) --name_start;
    std::string_view name = text.substr(name_start, name_end - name_start);
    if (name.empty() || !IsSecretName(name)) {
      ++eq;
      continue;
    }
    size_t end = valueEnd(text, eq + 1, name.front() == '-');
    out.append(text.substr(copied, eq + 1 - copied));
    out.append(kMask);
    copied = end;
    eq = end;
  }
  out.append(text.substr(copied));
  return out;
}

// An option without "=" whose name is secret takes the next argument as its value.
bool takesSecretValue(const std::string& arg) {
  return arg.starts_with("-") && !arg.starts_with("-D") && arg.find('=') == std::string::npos &&
         IsSecretName(arg);
}

}  // namespace

bool IsSecretName(std::string_view name) {
  std::string_view bare = bareName(name);
  for (auto shell : kWorkingFolderNames) {
    if (bare == shell) return false;
  }
  return hasSecretPart(bare) || hasSecretWord(bare);
}

std::string Value(std::string_view name, std::string_view value) {
  return IsSecretName(name) ? std::string(kMask) : Text(value);
}

std::string Text(std::string_view text) {
  if (text.find("://") == std::string_view::npos) return hidePairValues(text);
  return hidePairValues(hideUrlPasswords(text));
}

std::string Assignment(std::string_view text) {
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return Text(text);
  std::string_view name = text.substr(0, eq);
  std::string_view value = text.substr(eq + 1);
  std::string out = Text(name) + "=";
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return out + "\"" + Value(name, value.substr(1, value.size() - 2)) + "\"";
  }
  return out + Value(name, value);
}

std::vector<std::string> Arguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  bool hide = false;
  for (const std::string& arg : args) {
    if (hide && !arg.starts_with("-")) {
      out.emplace_back(kMask);
      hide = false;
      continue;
    }
    out.push_back(arg.find('=') == std::string::npos ? Text(arg) : Assignment(arg));
    hide = takesSecretValue(arg);
  }
  return out;
}

std::string CommandLine(const std::vector<std::string>& args) { return strings::Join(Arguments(args), " "); }

std::string AssignmentLines(std::string_view text) {
  return strings::MapLines(text, [](std::string_view line) {
    bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.remove_suffix(1);
    return Assignment(line) + (cr ? "\r" : "");
  });
}

}  // namespace gleaner::redact
