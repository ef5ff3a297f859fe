// Helpers shared by the fuzz targets: silencing the logger, viewing the input as text or as
// parts, and a scratch folder for the readers that take a path. Each target runs in one thread.
// Targets drop the readers' results on purpose ("(void)"): what is checked is that a reader
// survives any input, not what it makes of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/logger.h"

namespace gleaner::fuzz {

// Silences every record below panic level, so that the readers' error records do not slow the
// run down or bury the fuzzer's own output.
inline void Quiet() {
  static const bool done = (log::SetLevel(log::Level::kPanic), true);
  (void)done;
}

// The input bytes as a string view.
inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every occurrence of `separator` (the parts of a multi-file input); there is
// always at least one part.
inline std::vector<std::string_view> Parts(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

// A private folder of this fuzzing process under the temporary folder, made on first use and
// removed at exit. Fails the run (abort) when it cannot be made.
inline const std::filesystem::path& Scratch() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "gleaner-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Scratch(), ec);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// Writes `content` to Scratch()/relative (parent folders made); returns the full path.
inline std::filesystem::path WriteScratch(const std::string& relative, std::string_view content) {
  std::filesystem::path path = Scratch() / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) std::abort();
  return path;
}

}  // namespace gleaner::fuzz
