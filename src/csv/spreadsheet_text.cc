/*
 * Adds a leading single quote to text that starts like a formula or with a quote, and removes it
 * on reading with the same first-character test.
 */
#include "csv/spreadsheet_text.h"

namespace gleaner::csv {

bool SpreadsheetTextNeedsMark(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
    case '\'':
      return true;
    default:
      return false;
  }
}

std::string MarkSpreadsheetText(std::string_view text) {
  if (!SpreadsheetTextNeedsMark(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 1);
  out += '\'';
  out += text;
  return out;
}

std::string_view UnmarkSpreadsheetText(std::string_view field) {
  // The size check matters for a single quote alone: "''" unmarks to "'", while a lone "'" or
  // "'abc" stays whole.
  if (field.size() >= 2 && field.front() == '\'' && SpreadsheetTextNeedsMark(field.substr(1))) {
    field.remove_prefix(1);
  }
  return field;
}

}  // namespace gleaner::csv
