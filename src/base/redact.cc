#include "base/redact.h"

#include "base/strings.h"

namespace gleaner::redact {
namespace {

constexpr std::string_view kSecretWords[] = {
    "password", "passwd",  "pwd",       "secret",     "token",      "credential",  "apikey",
    "api_key",  "api.key", "accesskey", "access_key", "privatekey", "private_key",
};

// "name=value" with a secret name becomes "name=********"; anything else is returned unchanged.
std::string maskAssignment(std::string_view text, std::string_view name_prefix_to_skip) {
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::string(text);
  std::string_view name = text.substr(0, eq);
  if (strings::StartsWith(name, name_prefix_to_skip)) name.remove_prefix(name_prefix_to_skip.size());
  if (!IsSecretName(strings::TrimSpace(name))) return std::string(text);
  return std::string(text.substr(0, eq + 1)) + std::string(kMask);
}

}  // namespace

bool IsSecretName(std::string_view name) {
  for (auto word : kSecretWords) {
    if (strings::ContainsFold(name, word)) return true;
  }
  return false;
}

std::string Value(std::string_view name, std::string_view value) {
  return IsSecretName(name) ? std::string(kMask) : std::string(value);
}

std::string CommandLine(std::string_view command_line) {
  std::vector<std::string> tokens = strings::Split(command_line, " ");
  for (auto& token : tokens) {
    if (strings::StartsWith(token, "-D")) {
      token = maskAssignment(token, "-D");
    } else if (strings::StartsWith(token, "--")) {
      token = maskAssignment(token, "--");
    }
  }
  return strings::Join(tokens, " ");
}

std::string AssignmentLines(std::string_view text) {
  return strings::MapLines(text, [](std::string_view line) {
    bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.remove_suffix(1);
    return maskAssignment(line, "") + (cr ? "\r" : "");
  });
}

}  // namespace gleaner::redact
