// The self-check runner's line matcher.
#include "selfcheck_verdict.hpp"

#include <cstdlib>
#include <string>
#include <vector>

namespace qorcu_selfcheck {

namespace {

// `end` also tells whether the parse succeeded: `lo` and even `hi` may already be set while it is
// still npos, so callers must test `end` before using either bound.
struct bounds {
    double lo = 0.0, hi = 0.0;
    std::size_t end = std::string::npos;  // one past the closing brace; npos for a malformed pattern
};

// The bounds of the "{lo,hi}" that starts at `open` in `pattern`.
bounds bounds_at(const std::string& pattern, std::size_t open) {
    bounds b;
    const std::size_t close = pattern.find('}', open);
    if (close == std::string::npos) return b;
    const std::string inside = pattern.substr(open + 1, close - open - 1);
    const char* text = inside.c_str();
    char* after_lo = nullptr;
    char* after_hi = nullptr;
    b.lo = std::strtod(text, &after_lo);
    // strtod leaves its end pointer at the start when it finds no number, and the comma must
    // follow the first number directly: "{1 ,2}" counts as malformed.
    if (after_lo == text || *after_lo != ',') return b;
    b.hi = std::strtod(after_lo + 1, &after_hi);
    if (after_hi == after_lo + 1 || *after_hi != '\0') return b;
    b.end = close + 1;
    return b;
}

// `line` with tabs written as \t, so that a quoted line shows where they are.
std::string shown(const std::string& line) {
    std::string out;
    for (const char c : line) out += c == '\t' ? std::string("\\t") : std::string(1, c);
    return out;
}

// The pattern as a person reads it: each "{lo,hi}" as "<number in [lo, hi]>".
std::string readable(const std::string& pattern) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        // A brace that opens no well-formed pair is copied as plain text here, whereas
        // line_matches rejects the whole line for it.
        const bounds b = pattern[i] == '{' ? bounds_at(pattern, i) : bounds{};
        if (b.end == std::string::npos) {
            out += pattern[i++];
            continue;
        }
        // The two braces account for the 2: for "{0,2e-4}" at i = 0, `end` is 8 and the 6
        // characters "0,2e-4" remain.
        const std::string inside = pattern.substr(i + 1, b.end - i - 2);
        out += "<number in [" + inside.substr(0, inside.find(',')) + ", " + inside.substr(inside.find(',') + 1) + "]>";
        i = b.end;
    }
    return shown(out);
}

}  // namespace

bool line_matches(const std::string& pattern, const std::string& line) {
    std::size_t p = 0, l = 0;
    while (p < pattern.size()) {
        if (pattern[p] != '{') {
            if (l >= line.size() || line[l] != pattern[p]) return false;
            ++p;
            ++l;
            continue;
        }
        const bounds b = bounds_at(pattern, p);
        // strtod would skip leading blanks, so a space or tab where the number should begin is
        // refused first; otherwise extra spacing would go unnoticed.
        if (b.end == std::string::npos || l >= line.size() || line[l] == ' ' || line[l] == '\t') return false;
        const char* start = line.c_str() + l;
        char* after = nullptr;
        const double value = std::strtod(start, &after);
        // A NaN fails both comparisons.
        if (after == start || !(value >= b.lo && value <= b.hi)) return false;
        // Matching resumes right after the number, however long it was: with "{0,inf} msec" and
        // "12.5 msec", `l` moves by 4 and " msec" is then compared literally.
        l += std::size_t(after - start);
        p = b.end;
    }
    // Text left over after the pattern ends is a mismatch, so an empty pattern matches only an
    // empty line.
    return l == line.size();
}

std::vector<std::string> lines_of(const std::string& printed) {
    std::vector<std::string> lines;
    // Blank lines are kept but a final newline adds none: "a\n\nb\n" gives "a", "" and "b", and
    // empty output gives no lines.
    for (std::size_t start = 0; start < printed.size();) {
        const std::size_t end = printed.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(printed.substr(start));
            break;
        }
        lines.push_back(printed.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string first_difference(const std::vector<std::string>& expected, const std::string& printed) {
    const std::vector<std::string> lines = lines_of(printed);
    for (std::size_t i = 0; i < expected.size() || i < lines.size(); ++i) {
        if (i < expected.size() && i < lines.size() && line_matches(expected[i], lines[i])) continue;
        const std::string want =
            i < expected.size() ? "expected \"" + readable(expected[i]) + "\"" : "expected no more lines";
        const std::string got = i < lines.size() ? "printed \"" + shown(lines[i]) + "\"" : "printed nothing more";
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): built once, as the loop ends
        return "line " + std::to_string(i + 1) + ": " + want + ", " + got;
    }
    return "";
}

}  // namespace qorcu_selfcheck
