// Text fields that a spreadsheet shows as text: a name that begins like a formula ("=", "+", "-",
// "@", tab or carriage return, the characters OWASP lists for CSV injection) is written with a
// leading single quote, which spreadsheets take as "this is text" and do not show. The mark is
// for text fields only (names and words from outside); numbers are written as they are, so that
// "-5" stays a number. A name that begins with a single quote itself is marked too, so that every
// text reads back exactly: UnmarkSpreadsheetText(MarkSpreadsheetText(t)) == t for every t. Pure
// functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace gleaner::csv {

// Whether `text` needs the mark: it begins with "=", "+", "-", "@", tab, carriage return or "'".
bool SpreadsheetTextNeedsMark(std::string_view text);

// `text` with a single quote in front when it needs the mark, else `text` itself.
std::string MarkSpreadsheetText(std::string_view text);

// A field as MarkSpreadsheetText wrote it, without the mark: a leading single quote followed by a
// character that needs the mark is dropped; any other field is the text itself.
std::string_view UnmarkSpreadsheetText(std::string_view field);

}  // namespace gleaner::csv
