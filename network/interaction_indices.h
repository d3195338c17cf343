#pragma once

#include <cstdint>

#include "analysis/input_reader.h"
#include "analysis/matrix.h"
#include "analysis/pairing_rule.h"
#include "base/stop.h"
#include "network/dyad_counts.h"

namespace kelvo::network {

/// What a time window tells of each pair beyond its dates together: per pair (a, b), kept
/// for a < b and mirrored, indices 1..U as in the count matrix,
///   simultaneous  m: the pair's simultaneous fixes, each fix of one paired with at most
///                 one of the other (see pairSimultaneousFixes), on all dates;
///   close         p: those among them within the spatial threshold.
struct InteractionCounts {
    analysis::Matrix<std::int64_t> simultaneous;
    analysis::Matrix<std::int64_t> close;
};

/// Counts m and p of every pair of a timed study under `rule` (which must be timed), at
/// the spatial threshold as the pair scans test it, the dates shared among `threads`
/// threads (0: one per core) with the same result. A stop ends it with Cause::Cancelled.
InteractionCounts interactionCounts(const analysis::RecordTable& table, std::int32_t spatialThreshold,
                                    const analysis::PairingRule& rule, const base::StopRequested& stop = {},
                                    unsigned threads = 0);

/// The dyadic interaction indices of a pair a < b: the proximity index prox = p / m, the
/// share of the pair's simultaneous fixes that are close (Bertrand, DeNicola, Beissinger
/// and Swihart 1996), and the coefficient of association ca = 2p / (A + B), A and B the
/// fixes of a and of b (Cole 1949); 0 when a denominator is 0. With fixes paired one to
/// one, ca does not grow with the window.
struct InteractionIndices {
    double prox = 0;
    double ca = 0;
};

inline InteractionIndices interactionIndices(const InteractionCounts& counts, const DyadCounts& dyads, std::size_t a,
                                             std::size_t b) {
    InteractionIndices i;
    const auto m = static_cast<double>(counts.simultaneous(a, b));
    const auto p = static_cast<double>(counts.close(a, b));
    const double fixes = static_cast<double>(dyads.fixes[a]) + static_cast<double>(dyads.fixes[b]);
    i.prox = m > 0 ? p / m : 0;
    i.ca = fixes > 0 ? 2 * p / fixes : 0;
    return i;
}

}  // namespace kelvo::network
