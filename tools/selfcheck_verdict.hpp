// The self-check runner's judgement of what a routine printed: its lines against the lines the
// routine must print, where a line may hold numbers that must lie within bounds.
#pragma once

#include <string>
#include <vector>

namespace qorcu_selfcheck {

/// An expected line: literal text in which each "{lo,hi}" stands for one number, written as
/// printf's %d, %f or %g write it, that must lie in [lo, hi] ("inf" allowed as a bound).
bool line_matches(const std::string& pattern, const std::string& line);

/// The lines of `printed`; a last line without its newline counts as a line.
std::vector<std::string> lines_of(const std::string& printed);

/// "" when `printed` is exactly the `expected` lines, else where they part first, as
/// "line N: expected "...", printed "..."" (the pattern's numbers shown as "<number in [lo, hi]>").
std::string first_difference(const std::vector<std::string>& expected, const std::string& printed);

}  // namespace qorcu_selfcheck
