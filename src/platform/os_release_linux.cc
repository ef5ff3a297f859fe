/*
 * Finds the os-release file, reads it under a size cap and picks the ID and VERSION_ID values out
 * of its lines.
 */
#include "base/strings.h"
#include "platform/files.h"
#include "platform/os_release.h"

namespace gleaner::platform {
namespace {

constexpr size_t kMaxSize = 64 * 1024;

// Single quotes are only stripped. Inside double quotes a backslash is dropped and the next
// character is kept as it is, so "a\"b" gives a"b; a lone trailing backslash stays. Any other
// value is returned unchanged.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
    return std::string(value.substr(1, value.size() - 2));
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (size_t i = 0; i < value.size(); i++) {
    if (value[i] == '\\' && i + 1 < value.size()) i++;
    out.push_back(value[i]);
  }
  return out;
}

// Refuses non-regular files and fails as soon as the text would pass kMaxSize bytes, instead of
// truncating it.
Result<std::string> readBounded(const std::string& path) {
  Result<File> file = File::OpenForRead(path);
  if (!file.ok()) return file.status();
  Result<FileStat> st = file->Stat();
  if (!st.ok()) return st.status();
  if (!st->IsRegular()) return Status::Errorf("{}: not a regular file", path);
  std::string text;
  char buf[8192];
  for (;;) {
    Result<size_t> n = file->Read(buf, sizeof buf);
    if (!n.ok()) return n.status();
    if (*n == 0) return text;
    if (text.size() + *n > kMaxSize) return Status::Errorf("{}: more than {} bytes", path, kMaxSize);
    text.append(buf, *n);
  }
}

}  // namespace

OsRelease ParseOsRelease(std::string_view text) {
  OsRelease out;
  for (std::string_view line : strings::Lines(text)) {
    line = strings::TrimSpace(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = line.substr(0, eq);
    // A later line with the same name overwrites an earlier one. The name must match exactly, with
    // no spaces before the "=".
    if (name == "ID") out.id = unquote(line.substr(eq + 1));
    if (name == "VERSION_ID") out.version_id = unquote(line.substr(eq + 1));
  }
  return out;
}

Result<OsRelease> ReadOsRelease(const std::string& path) {
  Result<std::string> text = Status::Error("no path");
  if (path.empty()) {
    text = readBounded("/etc/os-release");
    // Only a missing /etc file falls back to /usr/lib; any other failure is returned.
    if (!text.ok() && text.status().Is(Status::Kind::kNotFound)) text = readBounded("/usr/lib/os-release");
  } else {
    text = readBounded(path);
  }
  if (!text.ok()) return text.status();
  return ParseOsRelease(*text);
}

}  // namespace gleaner::platform
