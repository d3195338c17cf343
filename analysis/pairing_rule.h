#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo::analysis {

/// Which record pairs of a date the pair scans compare: every pair, or only those whose
/// instants differ by at most a time window (a study with a Time column).
struct PairingRule {
    std::int64_t windowMs = 0;  ///< 0: every pair of the date
    bool timed() const { return windowMs > 0; }
    bool operator==(const PairingRule&) const = default;
};

/// The pairing rule of a time window as the user typed it ("90s", "20m", "2h", fractions
/// allowed, more than zero and at most one day); an empty text compares every pair of a
/// date. Any other text fails with Cause::BadThreshold, saying what is wrong with it.
PairingRule timeWindowRule(std::string_view windowText);

/// The window as a duration text that reads back to it: "20m", "90s", "1.5s".
std::string timeWindowText(const PairingRule& rule);

}  // namespace kelvo::analysis
