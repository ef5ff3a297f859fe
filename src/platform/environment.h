// The environment variables of the tool's own process. Reads the process environment; safe to call
// from several threads as long as nothing changes the environment meanwhile.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner::platform {

// Every entry "name=value" in the order the operating system lists them.
std::vector<std::string> EnvironmentEntries();

// The character that separates the paths of a list held in one environment variable (as PATH
// holds its folders): ':' here.
char PathListSeparator();
// The value of the variable `name`; nothing when it is not set.
std::optional<std::string> EnvironmentValue(std::string_view name);

}  // namespace gleaner::platform
