#include "inspect/message_mask.h"

namespace gleaner::inspect {
namespace {

// A run of hexadecimal letters this long is an id even without a digit ("accfecfd").
constexpr size_t kHexRun = 8;

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string MaskMessage(std::string_view text, size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  size_t i = 0;
  while (i < text.size() && out.size() < max_bytes) {
    if (text[i] == ' ' || text[i] == '\t') {
      // Runs of blanks read as one: alignment padding varies with the values before it.
      if (out.empty() || out.back() != ' ') out += ' ';
      ++i;
      continue;
    }
    if (!isAlnum(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    bool digit = false, hex = true;
    while (end < text.size() && isAlnum(text[end])) {
      char c = text[end];
      digit = digit || (c >= '0' && c <= '9');
      hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
      ++end;
    }
    if (digit || (hex && end - i >= kHexRun)) {
      out += '#';
    } else {
      out.append(text.substr(i, end - i));
    }
    i = end;
  }
  if (out.size() > max_bytes) out.resize(max_bytes);
  // Never end inside a character: drop a cut sequence's leading and continuation bytes.
  size_t cut = out.size();
  while (cut > 0 && (static_cast<unsigned char>(out[cut - 1]) & 0xC0) == 0x80) --cut;
  if (cut > 0 && static_cast<unsigned char>(out[cut - 1]) >= 0xC0) {
    unsigned char lead = static_cast<unsigned char>(out[cut - 1]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (out.size() - (cut - 1) < need) out.resize(cut - 1);
  }
  return out;
}

}  // namespace gleaner::inspect
