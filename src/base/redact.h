// Hiding of secret values before they are logged, shown or stored. Every text the tool keeps
// from the environment, a JVM's properties and performance counters, and command lines goes
// through these functions, so one set of rules decides what is secret:
//  - a value is secret when the name it is given under (a variable, property or option) is
//    secret (IsSecretName); the name stays and the value becomes "********";
//  - the password of a URL ("scheme://user:secret@host") is hidden wherever it appears;
//  - inside free text (a value whose own name is not secret, a command line joined by spaces),
//    every "name=value" pair and option ("-Dname=value", "--name=value") with a secret name has
//    its value hidden.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gleaner::redact {

inline constexpr std::string_view kMask = "********";

// True when a value given under `name` is secret. An option's "-D" or leading dashes, an escape
// before its "=" and surrounding white space are no part of the name. A name is secret when, in
// any case and with its separators (. _ - and the like) dropped, it contains password, passwd,
// passphrase, secret, token, credential, apikey, accesskey or privatekey; or when one of its
// words (split at separators, lower-to-upper case changes and letter/digit changes) is "pwd" or
// "pass" (db.pass, DB_PASS, dbPass), or when its last word ends in "pass" (storepass). PWD and
// OLDPWD, the shell's working folders, are not secret; "pwd" in any other case is.
bool IsSecretName(std::string_view name);

// The value given under `name`: kMask when `name` is secret, otherwise Text(value).
std::string Value(std::string_view name, std::string_view value);

// `text` with the secrets inside it hidden: the password of every URL, and the value of every
// "name=value" pair with a secret name. A pair that starts an option (the name begins with "-")
// keeps its value up to the next " -" or line end, since a command line joined by spaces no
// longer shows where a value with spaces ended ("-Dapp.password=hunter two -jar x" hides
// "hunter two"); any other pair ends at white space, "&", ";" or a quote (URL parameters,
// connection strings). The escapes of a properties listing ("\=", "\:") are understood.
std::string Text(std::string_view text);

// One "name=value" definition (an environment entry, a property, an argument) taken as a whole:
// Text(name) + "=" + Value(name, value), where a value in double quotes keeps its quotes. A
// definition may span lines (a key in PEM form under a secret name is hidden whole). Text without
// "=" as Text gives.
std::string Assignment(std::string_view text);

// The argument vector of a process with its secrets hidden, one argument at a time: an argument
// holding "=" as Assignment gives ("-Dapp.password=hunter two" gives "-Dapp.password=********");
// an option without "=" whose name is secret ("--password", "-storepass") also hides the argument
// after it unless that is an option too; any other argument as Text gives.
std::vector<std::string> Arguments(const std::vector<std::string>& args);

// Arguments(args) joined by single spaces.
std::string CommandLine(const std::vector<std::string>& args);

// Text of "name=value" lines (environment listings, system properties, performance counters):
// every line as Assignment gives, a carriage return before the line end kept.
std::string AssignmentLines(std::string_view text);

}  // namespace gleaner::redact
