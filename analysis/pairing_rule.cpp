/*
 * Converts the typed time window to a PairingRule and back. The rule keeps the parsed duration's
 * count as windowMs, which timeWindowText splits into hours, minutes or seconds.
 */
#include "analysis/pairing_rule.h"

#include <chrono>

#include "base/error.h"
#include "base/timestamp.h"

namespace kelvo::analysis {

PairingRule timeWindowRule(std::string_view windowText) {
    if (windowText.empty()) return {};
    const auto window = base::parseDuration(windowText);
    const std::string shown = base::quoteText(std::string(windowText));
    if (!window) {
        base::fail(base::Cause::BadThreshold, "the time window " + shown + " is not a duration such as 90s, 20m or 2h");
    }
    // Zero and negative durations fail here, while exactly 24h still passes.
    if (window->count() <= 0 || *window > std::chrono::hours{24}) {
        base::fail(base::Cause::BadThreshold,
                   "the time window " + shown + " is not more than zero and at most one day (24h)");
    }
    return PairingRule{window->count()};
}

std::string timeWindowText(const PairingRule& rule) {
    const std::int64_t ms = rule.windowMs;
    // The largest unit that divides the window exactly wins: 5400000 gives "90m". 1050 gives
    // "1.05s" after the fraction "050" drops its last zero.
    if (ms % 3'600'000 == 0) return std::to_string(ms / 3'600'000) + "h";
    if (ms % 60'000 == 0) return std::to_string(ms / 60'000) + "m";
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    std::string fraction = std::to_string(ms % 1000);
    fraction.insert(0, 3 - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    return std::to_string(ms / 1000) + "." + fraction + "s";
}

}  // namespace kelvo::analysis
