#include "base/console_output.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "base/text_cleaner.h"

namespace gleaner::console {
namespace {

std::atomic<bool> json_mode{false};

}  // namespace

void Print(std::string_view text) {
  const std::string shown = text::Clean(text, text::Policy::kFile);
  std::FILE* out = json_mode.load() ? stderr : stdout;
  std::fwrite(shown.data(), 1, shown.size(), out);
  std::fflush(out);
}

void SetJsonMode(bool on) { json_mode.store(on); }

bool JsonMode() { return json_mode.load(); }

void PrintResult(std::string_view json) {
  std::fwrite(json.data(), 1, json.size(), stdout);
  if (json.empty() || json.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace gleaner::console
