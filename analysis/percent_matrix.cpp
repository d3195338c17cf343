/*
 * Marks which individuals qualify by comparing their own diagonal count with the largest diagonal.
 */
#include "analysis/percent_matrix.h"

#include <algorithm>

namespace kelvo::analysis {

std::vector<std::uint8_t> qualifyingIndividuals(const CountMatrix& counts) {
    const std::size_t individuals = counts.individuals();
    std::int32_t largest = 0;
    for (std::size_t k = 1; k <= individuals; ++k) largest = std::max(largest, counts(k, k));
    const double limit = static_cast<double>(largest) * 0.2;
    std::vector<std::uint8_t> qualifies(individuals + 1, 0);
    for (std::size_t a = 1; a <= individuals; ++a) {
        std::int32_t own = counts(a, a);
        // Needs at least 10 and at least a fifth of the largest diagonal: with largest 100, own 15
        // fails and 25 passes. Slot 0 stays 0.
        qualifies[a] = own != 0 && !(limit > static_cast<double>(own)) && own >= 10;
    }
    return qualifies;
}

}  // namespace kelvo::analysis
