// Entry names of a bundle taken as labels, never as paths: what a name shows (printable, its
// invalid bytes visible) and whether it is a plain relative name that may tell what an entry holds.
// A name that is absolute, holds "..", "." or an empty part, a backslash, a drive letter, control
// characters or bytes that are not UTF-8 is only shown. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace gleaner::inspect {

// The name as it is shown: control characters and bytes that are not UTF-8 written as \xNN.
std::string EntryLabel(std::string_view name);

// Why `name` is no plain relative name ("absolute name", "name with ..", ...); empty when it is
// one. A folder entry's one final "/" is allowed.
std::string NameProblem(std::string_view name);

// The last part of a plain name ("logs/a/vorn.log" -> "vorn.log").
std::string_view BaseName(std::string_view name);

}  // namespace gleaner::inspect
