// Identity: the user id, group id and supplementary groups an account's processes run with. A
// plain value, used to say which account a child process runs as and who owns a process.
// Thread-safe as any value.
#pragma once

#include <cstdint>
#include <vector>

namespace gleaner::platform {

struct Identity {
  uint32_t uid = 0;
  uint32_t gid = 0;
  // Supplementary groups; empty gives the child the primary group only.
  std::vector<uint32_t> groups;

  bool operator==(const Identity&) const = default;
};

}  // namespace gleaner::platform
