#include "base/console_output.h"

#include <cstdio>
#include <string>

#include "base/text_cleaner.h"

namespace gleaner::console {

void Print(std::string_view text) {
  const std::string shown = text::Clean(text, text::Policy::kFile);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
}

}  // namespace gleaner::console
