/*
 * Restarts the program file via /proc/self/exe with new arguments after setting one environment
 * variable that the new start reads.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/self_exec.h"

namespace gleaner::platform {

Status ExecuteSelf(const std::vector<std::string>& argv, const std::string& name, const std::string& value) {
  // The program file this process runs, whatever name or relative path started it.
  constexpr char kSelf[] = "/proc/self/exe";
  // Checked before setenv, so an empty argv leaves the environment unchanged.
  if (argv.empty()) return Status::Errorf("restart {}: no arguments", kSelf);
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
    return Status::Errorf("restart {}: setenv {}: {}", kSelf, name, std::strerror(errno));
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // Pointers into the caller's strings stay valid through execv; the null pushed next ends the
  // array.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(kSelf, args.data());
  return Status::Errorf("restart {}: {}", kSelf, std::strerror(errno));
}

}  // namespace gleaner::platform
