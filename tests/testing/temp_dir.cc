/*
 * Gives each TempDir a fresh folder under the system's temporary folder, made by mkdtemp, and
 * removes it with all its contents on destruction. Write, ReadFile and EntryNames are small file
 * helpers for tests.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace gleaner::testing {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "gleaner-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place. A failure throws, so every constructed TempDir has a
  // folder.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // Every step takes the error_code overload, so failures are skipped and the destructor does not
  // throw.
  std::error_code ec;
  // Make read-only folders made by a test removable again.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A folder that lacks owner write or search permission blocks the removal of its entries, so
    // owner rwx is added first. Symlinks are skipped so that targets outside the tree keep their
    // permissions.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& relative, const std::string& content) const {
  // `relative` may contain folders: "a/b/c.txt" creates a/b first.
  auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out << content;
  return full;
}

// A file that cannot be opened yields an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// Gives names only, sorted so that results do not depend on directory order. A missing folder
// gives an empty list.
std::vector<std::string> EntryNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace gleaner::testing
