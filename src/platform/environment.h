// The environment variables of the tool's own process. Reads the process environment; safe to call
// from several threads as long as nothing changes the environment meanwhile.
#pragma once

#include <string>
#include <vector>

namespace gleaner::platform {

// Every entry "name=value" in the order the operating system lists them.
std::vector<std::string> EnvironmentEntries();

// The character that separates the paths of a list held in one environment variable (as PATH
// holds its folders): ':' here.
char PathListSeparator();

}  // namespace gleaner::platform
