#pragma once

#include <cstdint>
#include <vector>

#include "analysis/matrix.h"

namespace kelvo::analysis {

/// Flags 0..U: individual a qualifies when its own count d = counts(a, a) is at least
/// 10 and not below 0.2 times the largest own count of the run.
std::vector<std::uint8_t> qualifyingIndividuals(const CountMatrix& counts);

/// PercentMatrix(a, b): 100 * counts(a, b) / d(a) in double precision, kept in single
/// precision, for a qualifying a; 0 otherwise.
inline float percentCell(std::int32_t count, std::int32_t ownCount) {
    return static_cast<float>(static_cast<double>(count) / static_cast<double>(ownCount) * 100.0);
}

}  // namespace kelvo::analysis
