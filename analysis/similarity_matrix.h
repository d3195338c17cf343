#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/matrix.h"
#include "base/stop.h"

namespace kelvo::analysis {

/// The 0/1 patterns, one bit per cell: the pattern of individual a is row a,
/// bits 1..U. Row 0 and bit 0 stay 0.
class SimilarityMatrix {
public:
    SimilarityMatrix() = default;
    explicit SimilarityMatrix(std::size_t individuals)
        : mIndividuals(individuals), mWords((individuals + 64) / 64), mBits((individuals + 1) * mWords, 0) {}

    std::size_t individuals() const { return mIndividuals; }
    bool operator()(std::size_t a, std::size_t b) const { return (row(a)[b / 64] >> (b % 64)) & 1u; }
    void set(std::size_t a, std::size_t b) { mBits[a * mWords + b / 64] |= std::uint64_t{1} << (b % 64); }
    /// Bits 64w .. 64w + 63 of the pattern of a, the lowest first.
    void setWord(std::size_t a, std::size_t w, std::uint64_t bits) { mBits[a * mWords + w] = bits; }
    std::size_t words() const { return mWords; }
    /// Bits 64w .. 64w + 63 of the pattern of a, the lowest first.
    std::uint64_t word(std::size_t a, std::size_t w) const { return row(a)[w]; }

    /// Number of ones in the pattern of a.
    std::int32_t ones(std::size_t a) const;
    /// Number of positions at which the patterns of a and b both hold 1.
    std::int32_t shared(std::size_t a, std::size_t b) const;

private:
    const std::uint64_t* row(std::size_t a) const { return mBits.data() + a * mWords; }

    std::size_t mIndividuals = 0;
    std::size_t mWords = 0;
    std::vector<std::uint64_t> mBits;
};

/// Cell (a, b) is 1 when the percentage of a with b reaches the temporal threshold,
/// decided exactly: 100 * counts(a, b) >= threshold * d(a) for a qualifying a, and
/// 0 >= threshold for one that does not qualify. `stopRequested` is asked once per
/// individual.
SimilarityMatrix similarityMatrix(const CountMatrix& counts, const std::vector<std::uint8_t>& qualifies,
                                  std::int32_t temporalThreshold, const base::StopRequested& stopRequested = {});

/// AssociationFrequency, indices 0..U: the number of ones in each pattern.
/// `stopRequested` is asked once per 256 individuals.
std::vector<std::int32_t> associationFrequencies(const SimilarityMatrix& similarity,
                                                 const base::StopRequested& stopRequested = {});

}  // namespace kelvo::analysis
