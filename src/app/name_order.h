// The order in which file names are listed: the grid, the selection, the run and the command
// line's folder inputs all use it, as a file manager does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

/// Compares two UTF-8 file names as a person reads them: runs of digits by their value
/// ("Bild 2" before "Bild 10"), letters without regard to case and accents first ("a", "ä",
/// "B" in that order; "ß" as "ss"), blanks before punctuation before digits before letters.
/// Names equal so far are ordered by accents (the plain letter first), then by case (the small
/// letter first), then by leading zeros ("2" before "02"), and last by their bytes, so that the
/// order is total and the same on every system and in every locale. Invalid UTF-8 bytes count as
/// characters of their own after every letter.
int CompareNames(std::string_view A, std::string_view B);

/// CompareNames(A, B) < 0.
inline bool NameLess(std::string_view A, std::string_view B) { return CompareNames(A, B) < 0; }

/// Sorts Names with CompareNames; each name's sort key is built once.
void SortNames(std::vector<std::string>& Names);

}  // namespace kv
