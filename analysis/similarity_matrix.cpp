/*
 * Builds each individual's 0/1 pattern as packed 64-bit words from a count matrix, and counts the
 * ones in one pattern or the ones two patterns share. similarityMatrix fills every row a whole
 * word at a time through setWord, and associationFrequencies then reads each row back through
 * ones. Individuals are numbered from 1, so row 0 and bit 0 of every row stay 0.
 */
#include "analysis/similarity_matrix.h"

#include <algorithm>

#include "base/error.h"

namespace kelvo::analysis {

std::int32_t SimilarityMatrix::ones(std::size_t a) const {
    std::int32_t total = 0;
    // Whole words can be summed because similarityMatrix leaves bit 0 and every bit past U in the
    // last word at 0.
    for (std::size_t w = 0; w < mWords; ++w) total += std::popcount(row(a)[w]);
    return total;
}

std::int32_t SimilarityMatrix::shared(std::size_t a, std::size_t b) const {
    std::int32_t total = 0;
    const std::uint64_t* ra = row(a);
    const std::uint64_t* rb = row(b);
    // The AND keeps only positions set in both rows, so its popcount is the shared count.
    for (std::size_t w = 0; w < mWords; ++w) total += std::popcount(ra[w] & rb[w]);
    return total;
}

SimilarityMatrix similarityMatrix(const CountMatrix& counts, const std::vector<std::uint8_t>& qualifies,
                                  std::int32_t temporalThreshold, const base::StopRequested& stopRequested) {
    const std::size_t individuals = counts.individuals();
    const std::int64_t threshold = temporalThreshold;
    SimilarityMatrix similarity(individuals);
    // A non-qualifying pattern is all ones or all zeros; bit 0 stays 0 either way.
    const std::uint64_t everyone = threshold <= 0 ? ~std::uint64_t{0} : 0;
    for (std::size_t a = 1; a <= individuals; ++a) {
        if (stopRequested && stopRequested()) base::failStopped();
        // The product is taken in 64 bits, as is 100 times a count below, so neither can overflow;
        // for example, threshold 40 and d(a) = 7 give 280, so a count of 3 (300) passes and 2
        // (200) does not.
        const std::int64_t needed = threshold * counts(a, a);
        const std::int32_t* row = counts.row(a);
        for (std::size_t w = 0; w < similarity.words(); ++w) {
            const std::size_t from = w * 64;
            // The last word stops at U + 1, so bits past U stay 0; for example, U = 70 gives 2
            // words, and the second covers b = 64..70, 7 bits.
            const std::size_t to = std::min(from + 64, individuals + 1);
            std::uint64_t bits = 0;
            if (qualifies[a]) {
                for (std::size_t b = from; b < to; ++b) {
                    bits |= static_cast<std::uint64_t>(100 * static_cast<std::int64_t>(row[b]) >= needed) << (b - from);
                }
            } else {
                // Shifting a 64-bit 1 by 64 is undefined, so a full word takes everyone unmasked
                // and a partial word keeps only its low to - from bits.
                bits = to - from == 64 ? everyone : everyone & ((std::uint64_t{1} << (to - from)) - 1);
            }
            if (from == 0) bits &= ~std::uint64_t{1};
            similarity.setWord(a, w, bits);
        }
    }
    return similarity;
}

std::vector<std::int32_t> associationFrequencies(const SimilarityMatrix& similarity,
                                                 const base::StopRequested& stopRequested) {
    std::vector<std::int32_t> frequency(similarity.individuals() + 1, 0);
    for (std::size_t a = 1; a <= similarity.individuals(); ++a) {
        // This polls at a = 1, 257, 513 and so on.
        if (a % 256 == 1 && stopRequested && stopRequested()) base::failStopped();
        frequency[a] = similarity.ones(a);
    }
    return frequency;
}

}  // namespace kelvo::analysis
