// Hiding of secret values before they are logged, shown or stored. A value is secret when the
// name it is given under (a variable, property or -D option) contains, in any case, one of
// password, passwd, pwd, secret, token, credential, apikey, api_key, api.key, accesskey,
// access_key, privatekey or private_key. The name stays; the value becomes "********".
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace gleaner::redact {

inline constexpr std::string_view kMask = "********";

// True when a value given under `name` is secret.
bool IsSecretName(std::string_view name);

// Returns `value`, or kMask when `name` is secret.
std::string Value(std::string_view name, std::string_view value);

// A command line (arguments joined by single spaces) with the value of every option token of the
// form "-Dname=value" or "--name=value" whose name is secret replaced by kMask. Spacing is kept.
std::string CommandLine(std::string_view command_line);

// Text of "name=value" lines (environment listings, properties) with the value of every line whose
// name (the text before the first "=", trimmed) is secret replaced by kMask. Line ends are kept.
std::string AssignmentLines(std::string_view text);

}  // namespace gleaner::redact
