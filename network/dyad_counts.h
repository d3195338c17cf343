#pragma once

#include <cstdint>
#include <vector>

#include "analysis/matrix.h"

namespace kelvo::network {

/// What the pair scan learns per date, summed over the dates, for the association
/// indices counted over sampling periods (dates). Indices 1..U as in the count matrix.
struct DyadCounts {
    /// Per individual: its fixes, and the dates with at least one fix of it.
    std::vector<std::int32_t> fixes;
    std::vector<std::int32_t> dates;
    /// Per pair (a, b), kept for a < b and mirrored: dates on which both have a fix, and
    /// dates on which at least one fix of a and one of b lie within the spatial threshold.
    analysis::CountMatrix datesBoth;
    analysis::CountMatrix datesTogether;
};

/// The counts of one pair a < b and its indices. x: dates together; yAB: dates both
/// present but never together; yA: dates with a present and b absent; yB: the reverse.
struct DyadIndices {
    std::int32_t x = 0;
    std::int32_t yAB = 0;
    std::int32_t yA = 0;
    std::int32_t yB = 0;
    /// Simple ratio index x / (x + yA + yB + yAB) and half-weight index
    /// x / (x + yAB + (yA + yB) / 2); 0 when the denominator is 0.
    double sri = 0;
    double hwi = 0;
};

inline DyadIndices dyadIndices(const DyadCounts& dyads, std::size_t a, std::size_t b) {
    DyadIndices d;
    d.x = dyads.datesTogether(a, b);
    const std::int32_t both = dyads.datesBoth(a, b);
    d.yAB = both - d.x;
    d.yA = dyads.dates[a] - both;
    d.yB = dyads.dates[b] - both;
    const double sriDenominator = static_cast<double>(d.x) + d.yA + d.yB + d.yAB;
    const double hwiDenominator = static_cast<double>(d.x) + d.yAB + (static_cast<double>(d.yA) + d.yB) / 2;
    d.sri = sriDenominator > 0 ? d.x / sriDenominator : 0;
    d.hwi = hwiDenominator > 0 ? d.x / hwiDenominator : 0;
    return d;
}

}  // namespace kelvo::network
